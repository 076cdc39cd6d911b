// The plain row copies: any geometry, one memory copy per row. The slot's rows
// lie pitch bytes apart, the host frame's src_stride pixels apart.
#include <cstring>

#include "converters.h"

namespace {

// The flipped walk goes backwards a row at a time, and the hardware prefetcher
// takes a few lines of each new row to find it: asking for the first
// kilobyte of the next row (into the second-level cache) while this row is
// copied hides that start.
constexpr uint32_t ROW_START_BYTES = 1024;

void prefetch_row_start(const uint8_t* row, uint32_t row_bytes) {
    const uint32_t bytes = row_bytes < ROW_START_BYTES ? row_bytes : ROW_START_BYTES;
    for (uint32_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(row + offset, 0, 2);
}

}  // namespace

void copy_rows(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel, int32_t height,
               int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
    const uint32_t source_distance =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(src_stride);
    const uint32_t destination_distance = static_cast<uint32_t>(pitch);
    if (height <= 0) return;
    // Rows without gaps on both sides are one block; the library copy moves a
    // large block faster than it moves the same bytes a row at a time.
    if (source_distance == row_bytes && destination_distance == row_bytes) {
        std::memcpy(destination, source,
                    static_cast<size_t>(static_cast<uint32_t>(height) * row_bytes));
        return;
    }
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(destination, source, row_bytes);
        destination += destination_distance;
        source += source_distance;
    }
}

void copy_rows_flipped(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                       int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
    const uint32_t source_distance =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(src_stride);
    if (height <= 0) return;
    source += static_cast<uint32_t>(height - 1) * source_distance;
    for (int32_t row = 0; row < height; ++row) {
        if (row + 1 < height) prefetch_row_start(source - source_distance, row_bytes);
        std::memcpy(destination, source, row_bytes);
        destination += static_cast<uint32_t>(pitch);
        source -= source_distance;
    }
}

void convert_nothing(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
