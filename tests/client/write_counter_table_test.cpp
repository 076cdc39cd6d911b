// The client's search for the server's slot write counters after the
// published end of the section: found only where the layout puts them, with
// their magic and room for every slot inside the mapping; anything else is a
// server without counters, read with the frame cell alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/section_check.h"
#include "common/section_size.h"
#include "common/slot_write_counters.h"

namespace {

constexpr int32_t WIDTH = 64, HEIGHT = 16, BUFFERS = 6, NAME_LENGTH = 7;
constexpr uint32_t YUY2_SLOTS = 18;  // multiplier 3

SectionHeader connected_header() {
    SectionHeader header{};
    header.version = SECTION_VERSION;
    header.format = FORMAT_YUY2;
    header.width = WIDTH;
    header.height = HEIGHT;
    header.pitch = WIDTH * 2;
    header.slot_count = YUY2_SLOTS;
    header.slot_offsets_offset = static_cast<int32_t>(slot_offsets_offset_for(NAME_LENGTH));
    return header;
}

constexpr uint64_t PUBLISHED = section_size_for(NAME_LENGTH, WIDTH, HEIGHT, BUFFERS);
constexpr uint64_t SERVED = serving_section_size_for(NAME_LENGTH, WIDTH, HEIGHT, BUFFERS);

struct TableCase {
    const char* what;
    uint32_t magic;
    uint32_t capacity;
    size_t mapped;
    int32_t slot_count;
    bool found;
};

TEST(WriteCounterTable, IsTrustedOnlyWhereAndAsTheServerMakesIt) {
    const TableCase cases[] = {
        {"as the server makes it", WRITE_COUNTER_MAGIC, 3 * BUFFERS, SERVED, YUY2_SLOTS, true},
        {"no magic: a server without counters", 0, 3 * BUFFERS, SERVED, YUY2_SLOTS, false},
        {"fewer counters than slots", WRITE_COUNTER_MAGIC, YUY2_SLOTS - 1, SERVED, YUY2_SLOTS,
         false},
        {"counters past the mapping", WRITE_COUNTER_MAGIC, 1u << 30, SERVED, YUY2_SLOTS, false},
        {"a mapping that ends at the published size", WRITE_COUNTER_MAGIC, 3 * BUFFERS, PUBLISHED,
         YUY2_SLOTS, false},
        {"a slot count no buffer count gives", WRITE_COUNTER_MAGIC, 3 * BUFFERS, SERVED,
         YUY2_SLOTS + 1, false},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> section(SERVED, 0);
        const WriteCounterTableHeader table{c.magic, c.capacity};
        std::memcpy(section.data() + PUBLISHED, &table, sizeof table);
        SectionHeader header = connected_header();
        header.slot_count = c.slot_count;
        uint32_t capacity = 0;
        uint32_t* counters = find_write_counters(section.data(), c.mapped, header, &capacity);
        if (c.found) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(counters),
                      section.data() + PUBLISHED + WRITE_COUNTERS_START);
            EXPECT_EQ(capacity, c.capacity);
        } else {
            EXPECT_EQ(counters, nullptr);
        }
    }
}

// The published layout is untouched: the table begins exactly at the
// published size, which is a whole number of 128-byte blocks.
TEST(WriteCounterTable, LiesAfterThePublishedSectionInWholeBlocks) {
    EXPECT_EQ(PUBLISHED % 128, 0u);
    EXPECT_EQ(SERVED - PUBLISHED, write_counter_table_bytes(3 * BUFFERS));
    EXPECT_EQ(write_counter_table_bytes(18), 128u);
    EXPECT_EQ(write_counter_table_bytes(96), 512u);  // 32 buffers of a multiplier-3 format
    EXPECT_EQ(section_size_for(7, 1920, 1080, 6), 74'652'416u);
}

}  // namespace
