// Row copies in 16-byte blocks, built with -msse2. Chosen only when every row
// start and length on both sides is a multiple of 16, so there is no tail to
// handle. Ordinary stores: the slot is read right after by the client, and a
// cached copy of a row costs it nothing.
#include <emmintrin.h>

#include "converters.h"

void copy_block_sse2(const uint8_t* source, uint32_t length, uint8_t* destination) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    for (; length >= 64; length -= 64, in += 4, out += 4) {
        const __m128i block0 = _mm_load_si128(in);
        const __m128i block1 = _mm_load_si128(in + 1);
        const __m128i block2 = _mm_load_si128(in + 2);
        const __m128i block3 = _mm_load_si128(in + 3);
        _mm_store_si128(out, block0);
        _mm_store_si128(out + 1, block1);
        _mm_store_si128(out + 2, block2);
        _mm_store_si128(out + 3, block3);
    }
    for (; length >= 16; length -= 16, ++in, ++out) _mm_store_si128(out, _mm_load_si128(in));
}

namespace {

// The flipped walk reads the frame backwards a row at a time, which the
// hardware prefetcher does not follow; asking for the next row while this one
// is copied keeps the loads ahead of the copy.
void prefetch_row(const uint8_t* row, uint32_t length) {
    for (uint32_t offset = 0; offset < length; offset += 64) __builtin_prefetch(row + offset);
}

}  // namespace

void copy_rows_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
    const uint32_t source_distance =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(src_stride);
    for (int32_t row = 0; row < height; ++row) {
        copy_block_sse2(source, row_bytes, destination);
        destination += static_cast<uint32_t>(pitch);
        source += source_distance;
    }
}

void copy_rows_flipped_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
    const uint32_t source_distance =
        static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(src_stride);
    if (height <= 0) return;
    source += static_cast<uint32_t>(height - 1) * source_distance;
    for (int32_t row = 0; row < height; ++row) {
        if (row + 1 < height) prefetch_row(source - source_distance, row_bytes);
        copy_block_sse2(source, row_bytes, destination);
        destination += static_cast<uint32_t>(pitch);
        source -= source_distance;
    }
}
