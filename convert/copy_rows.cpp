// The plain row copies: any geometry, one memory copy per row. The slot's rows
// lie pitch bytes apart, the host frame's src_stride pixels apart.
#include <cstring>

#include "converters.h"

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
    // The walk reads the host frame forwards and writes the slot's rows from
    // the last up: a forward read is one the hardware prefetcher follows,
    // a read backwards a row at a time is not (it waits on each row's first
    // lines), while the library copy's stores do not wait on anything.
    for (int32_t row = 0; row < height; ++row) {
        const uint32_t slot_row = static_cast<uint32_t>(height - 1 - row);
        std::memcpy(destination + slot_row * static_cast<uint32_t>(pitch), source, row_bytes);
        source += source_distance;
    }
}

void convert_nothing(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
