// The section's layout computations on the worked examples, and the sizing
// that leaves room for the carved layout of every format.
#include <gtest/gtest.h>

#include "common/section_layout.h"
#include "common/section_size.h"

namespace {

struct OpenLayout {
    uint32_t tables;     // T
    uint32_t cells;      // C
    uint32_t slots;      // D
    uint32_t slot_size;  // S
};

OpenLayout layout_for(uint32_t name_length, uint32_t width, uint32_t height, uint32_t count) {
    OpenLayout layout;
    layout.tables = slot_offsets_offset_for(name_length);
    layout.cells = frame_cells_offset_for(layout.tables, count);
    layout.slots = slot_area_offset_for(layout.tables, count);
    layout.slot_size = creation_slot_size(width, height);
    return layout;
}

TEST(SectionLayout, OutAvuWithSixBuffersAt1080p) {
    const OpenLayout layout = layout_for(7, 1920, 1080, 6);
    EXPECT_EQ(layout.tables, 256u);
    EXPECT_EQ(layout.cells, 384u);
    EXPECT_EQ(layout.slots, 512u);
    EXPECT_EQ(layout.slot_size, 12'441'984u);
    EXPECT_EQ(section_size_for(7, 1920, 1080, 6), 74'652'416u);
    // After a YUY2 connect: 18 slots of (S x N) / n bytes, nothing moves.
    EXPECT_EQ(layout.slot_size * 6u / 18u, 4'147'328u);
    EXPECT_EQ(frame_cells_offset_for(layout.tables, 18), 384u);
    EXPECT_EQ(slot_area_offset_for(layout.tables, 18), 512u);
}

TEST(SectionLayout, NameLengthPicksTheTableBlock) {
    // The event name ends at 128 + L + 5; T is the next multiple of 128.
    EXPECT_EQ(slot_offsets_offset_for(123), 256u);
    EXPECT_EQ(slot_offsets_offset_for(124), 384u);
    EXPECT_EQ(slot_offsets_offset_for(0), 256u);
    for (uint32_t length = 0; length < 600; ++length) {
        const uint32_t tables = slot_offsets_offset_for(length);
        EXPECT_EQ(tables % 128, 0u) << length;
        EXPECT_GE(tables, 128 + length + 5) << length;
        EXPECT_LT(tables, 128 + length + 5 + 128) << length;
    }
}

TEST(SectionLayout, ElevenBuffersWithYuy2MoveTheTables) {
    const uint32_t tables = slot_offsets_offset_for(7);
    const uint32_t open_cells = frame_cells_offset_for(tables, 11);
    const uint32_t carved_cells = frame_cells_offset_for(tables, 33);
    EXPECT_EQ(open_cells, tables + 128);
    EXPECT_EQ(carved_cells, tables + 256);
    EXPECT_EQ(slot_area_offset_for(tables, 33), tables + 512);
}

// The sizing leaves room for every format's carved layout: n = N x multiplier
// slots of (S x N) / n bytes after tables of n entries end inside the section.
TEST(SectionSize, EveryCarvedLayoutFitsInside) {
    struct Geometry {
        int32_t width, height;
    };
    const Geometry geometries[] = {{1920, 1080}, {960, 486}, {64, 64},
                                   {2, 2},       {1, 1},     {3840, 2160}};
    const uint32_t name_lengths[] = {1, 7, 123, 124, 200, 251, 252};
    for (const Geometry& geometry : geometries) {
        for (const uint32_t name_length : name_lengths) {
            for (int32_t count = 1; count <= 32; ++count) {
                const uint64_t size =
                    section_size_for(name_length, geometry.width, geometry.height, count);
                ASSERT_NE(size, 0u);
                const uint64_t slot_area =
                    uint64_t{creation_slot_size(geometry.width, geometry.height)} * count;
                for (uint32_t multiplier = 1; multiplier <= 3; ++multiplier) {
                    const uint32_t slots = static_cast<uint32_t>(count) * multiplier;
                    const uint32_t tables = slot_offsets_offset_for(name_length);
                    const uint64_t area = slot_area_offset_for(tables, slots);
                    const uint64_t end = area + (slot_area / slots) * slots;
                    EXPECT_LE(end, size)
                        << geometry.width << "x" << geometry.height << " L=" << name_length
                        << " N=" << count << " x" << multiplier;
                }
            }
        }
    }
}

TEST(SectionSize, UpToTenBuffersItIsTheOpenLayoutSize) {
    for (int32_t count = 1; count <= 10; ++count) {
        const OpenLayout layout = layout_for(7, 1920, 1080, static_cast<uint32_t>(count));
        EXPECT_EQ(section_size_for(7, 1920, 1080, count),
                  uint64_t{layout.slot_size} * count + layout.slots)
            << count;
    }
    // From 11 on the table room of 3 x N entries takes more 128-byte blocks.
    const OpenLayout eleven = layout_for(7, 1920, 1080, 11);
    EXPECT_EQ(section_size_for(7, 1920, 1080, 11),
              uint64_t{eleven.slot_size} * 11 + eleven.slots + 256);
}

TEST(SectionSize, RefusesWhatIsNotServable) {
    EXPECT_EQ(section_size_for(7, 0, 1080, 6), 0u);
    EXPECT_EQ(section_size_for(7, 1920, 0, 6), 0u);
    EXPECT_EQ(section_size_for(7, -1920, 1080, 6), 0u);
    EXPECT_EQ(section_size_for(7, 1920, -1, 6), 0u);
    EXPECT_EQ(section_size_for(7, 1920, 1080, 0), 0u);
    EXPECT_EQ(section_size_for(7, INT32_MAX, INT32_MAX, 32), 0u);
    EXPECT_EQ(section_size_for(7, 60000, 60000, 1), 0u);
    // S fits in 32 bits here, but S x 32 does not: modulo 2^32 it would look small.
    EXPECT_EQ(section_size_for(7, 128, 1 << 20, 32), 0u);
}

TEST(SectionSize, TheLargestServableHeightIsExact) {
    // 1920 wide, 32 buffers: size(h) = (11520 h + 384) x 32 + D, with D the
    // slot area offset for 96 table entries after a 7-byte name.
    const uint64_t tables_end = slot_area_offset_for(slot_offsets_offset_for(7), 96);
    ASSERT_EQ(tables_end, 256u + 384u + 384u);
    const uint64_t largest = (MAX_SECTION_SIZE - tables_end - 384u * 32u) / (11520u * 32u);
    const int32_t height = static_cast<int32_t>(largest);
    EXPECT_EQ(section_size_for(7, 1920, height, 32), (11520u * largest + 384u) * 32u + tables_end);
    EXPECT_EQ(section_size_for(7, 1920, height + 1, 32), 0u);
}

}  // namespace
