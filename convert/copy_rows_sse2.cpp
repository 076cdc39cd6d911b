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

// copy_block_sse2 that also asks for the matching line of another row at each
// 64-byte step. The flipped walk reads the frame backwards a row at a time,
// which the hardware prefetcher does not follow; a prefetch spread through the
// copy keeps the next row's loads ahead of it without a loop of its own.
void copy_block_prefetching_sse2(const uint8_t* source, uint32_t length, uint8_t* destination,
                                 const uint8_t* ahead) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    for (; length >= 64; length -= 64, in += 4, out += 4, ahead += 64) {
        __builtin_prefetch(ahead);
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
        // The last row asks for its own lines again: nothing outside the frame is touched.
        const uint8_t* next = row + 1 < height ? source - source_distance : source;
        copy_block_prefetching_sse2(source, row_bytes, destination, next);
        destination += static_cast<uint32_t>(pitch);
        source -= source_distance;
    }
}
