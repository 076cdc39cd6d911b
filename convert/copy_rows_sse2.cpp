// Row copies in 16-byte blocks, built with -msse2. Chosen only when every row
// start and length on both sides is a multiple of 16, so there is no tail to
// handle. Ordinary stores: the slot is read right after by the client, and a
// cached copy of a row costs it nothing.
#include <emmintrin.h>

#include "converters.h"

namespace {

// The flipped walk goes backwards a row at a time, which the hardware
// prefetcher does not follow: asking for the next source row's matching line
// at each 64-byte step keeps the loads a row ahead. The forward walk is one
// the prefetcher follows by itself, and prefetches there only cost it issue
// slots (it reaches memcpy's speed without them).
template <bool PREFETCH>
inline __attribute__((always_inline)) void copy_blocks(const uint8_t* source, uint32_t length,
                                                       uint8_t* destination, const uint8_t* next) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    for (; length >= 64; length -= 64, in += 4, out += 4) {
        if constexpr (PREFETCH) {
            _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
            next += 64;
        }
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

// Walks the rows from `source` by `source_step` (negative for the flipped
// copy) and the slot forward by `pitch`. The last row asks for its own lines
// again, so nothing outside the frame is touched.
template <bool PREFETCH>
void copy_row_walk(uint8_t* destination, const uint8_t* source, uint32_t row_bytes, int32_t height,
                   int64_t source_step, uint32_t pitch) {
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* next = row + 1 == height ? source : source + source_step;
        copy_blocks<PREFETCH>(source, row_bytes, destination, next);
        destination += pitch;
        source += source_step;
    }
}

uint32_t row_bytes_of(int32_t bytes_per_pixel, int32_t width) {
    return static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
}

}  // namespace

void copy_block_sse2(const uint8_t* source, uint32_t length, uint8_t* destination) {
    copy_blocks<false>(source, length, destination, nullptr);
}

void copy_rows_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    copy_row_walk<false>(destination, source, row_bytes_of(bytes_per_pixel, width), height,
                         int64_t{bytes_per_pixel} * src_stride, static_cast<uint32_t>(pitch));
}

void copy_rows_flipped_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    if (height <= 0) return;
    const int64_t source_distance = int64_t{bytes_per_pixel} * src_stride;
    copy_row_walk<true>(destination, source + (height - 1) * source_distance,
                        row_bytes_of(bytes_per_pixel, width), height, -source_distance,
                        static_cast<uint32_t>(pitch));
}
