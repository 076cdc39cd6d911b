// The size of the serving section, fixed when the server opens it.
//
// The section is made large enough for the carved layout of every format: the
// slot area S x N is placed after the table room of the largest slot count a
// connect can ask for, 3 x N. For N up to 10 that table room fits in the same
// 128-byte blocks as N entries, so the size equals S x N + D. The header at
// open still describes N slots with the tables at T and C.
//
// All of it is computed in 64 bits. A section that would not fit in 32 bits,
// or a frame whose width or height is not positive, is not served: the size
// is then 0.
#pragma once

#include <cstdint>

#include "section_layout.h"
#include "slot_write_counters.h"

// The largest multiplier of any format: a buffer count N yields at most 3 x N slots.
constexpr uint32_t MAX_SLOT_MULTIPLIER = 3;
constexpr uint64_t MAX_SECTION_SIZE = 0xFFFFFFFFu;

// The published size of the section whose slot-offset table is at
// `slot_offsets_offset` (T), for a frame of width x height and
// `buffer_count` YC48-sized buffers; 0 when the export cannot be served (a
// frame or count that is not positive, or a section beyond 32 bits).
constexpr uint64_t section_size_at(uint64_t slot_offsets_offset, int32_t width, int32_t height,
                                   int32_t buffer_count) {
    if (width <= 0 || height <= 0 || buffer_count <= 0) return 0;
    // Each factor is bounded before the next product, so nothing wraps in 64 bits.
    if (creation_slot_row(static_cast<uint64_t>(width)) > MAX_SECTION_SIZE) return 0;
    const uint64_t slot =
        creation_slot_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (slot > MAX_SECTION_SIZE) return 0;
    const uint64_t count = static_cast<uint64_t>(buffer_count);
    const uint64_t size =
        slot * count + slot_area_offset_for(slot_offsets_offset, MAX_SLOT_MULTIPLIER * count);
    return size <= MAX_SECTION_SIZE ? size : 0;
}

// The same for a section name of `name_length` bytes.
constexpr uint64_t section_size_for(uint32_t name_length, int32_t width, int32_t height,
                                    int32_t buffer_count) {
    return section_size_at(slot_offsets_offset_for(name_length), width, height, buffer_count);
}

// The size the server creates: the published section and, after its end, the
// table of slot write counters (slot_write_counters.h) for every slot a
// connect can carve; 0 when either does not fit in 32 bits.
constexpr uint64_t serving_section_size_for(uint32_t name_length, int32_t width, int32_t height,
                                            int32_t buffer_count) {
    const uint64_t published = section_size_for(name_length, width, height, buffer_count);
    if (published == 0) return 0;
    const uint64_t size =
        published +
        write_counter_table_bytes(MAX_SLOT_MULTIPLIER * static_cast<uint64_t>(buffer_count));
    return size <= MAX_SECTION_SIZE ? size : 0;
}

static_assert(section_size_for(7, 1920, 1080, 6) == 74'652'416u);
static_assert(section_size_for(7, 0, 1080, 6) == 0 && section_size_for(7, 1920, -1, 6) == 0);
static_assert(section_size_for(7, INT32_MAX, INT32_MAX, INT32_MAX) == 0);
// The counters of the example's 18 slots (a YUY2 connect) take one 128-byte block.
static_assert(serving_section_size_for(7, 1920, 1080, 6) == 74'652'416u + 128u);

// The table room the size leaves is enough for every format's slot count.
constexpr bool multipliers_fit() {
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (info.multiplier < 1 || static_cast<uint32_t>(info.multiplier) > MAX_SLOT_MULTIPLIER)
            return false;
    }
    return true;
}
static_assert(multipliers_fit());
