// Row copies in 32-byte blocks, built with -mavx2 and chosen only where the
// processor and the system run AVX2. Any geometry: a row of 32 bytes or more
// ends with one block that overlaps the one before it, a shorter row is
// copied as it is. Ordinary stores: the slot is read right after by the
// client, and a cached copy of a row costs it nothing.
#include <immintrin.h>

#include <cstring>

#include "converters.h"

namespace {

constexpr uint32_t BLOCK = 32;

// Asks, at each 64-byte step, for the matching line of the next source row:
// a walk one row at a time backwards is not one the hardware prefetcher
// follows, and without it the flipped copy waits on every row's first lines.
// The forward walk is followed by the hardware already; prefetches only cost
// it issue slots.
template <bool PREFETCH>
inline __attribute__((always_inline)) void copy_row(const uint8_t* source, uint32_t length,
                                                    uint8_t* destination, const uint8_t* next) {
    if (length < BLOCK) {
        std::memcpy(destination, source, length);
        return;
    }
    uint32_t at = 0;
    for (; at + 4 * BLOCK <= length; at += 4 * BLOCK) {
        if constexpr (PREFETCH) {
            _mm_prefetch(reinterpret_cast<const char*>(next + at), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(next + at + 2 * BLOCK), _MM_HINT_T0);
        }
        const __m256i* in = reinterpret_cast<const __m256i*>(source + at);
        __m256i* out = reinterpret_cast<__m256i*>(destination + at);
        const __m256i block0 = _mm256_loadu_si256(in);
        const __m256i block1 = _mm256_loadu_si256(in + 1);
        const __m256i block2 = _mm256_loadu_si256(in + 2);
        const __m256i block3 = _mm256_loadu_si256(in + 3);
        _mm256_storeu_si256(out, block0);
        _mm256_storeu_si256(out + 1, block1);
        _mm256_storeu_si256(out + 2, block2);
        _mm256_storeu_si256(out + 3, block3);
    }
    for (; at + BLOCK <= length; at += BLOCK) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at)));
    }
    if (at < length) {
        // The last block ends with the row; it rewrites bytes already copied.
        const uint32_t last = length - BLOCK;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + last),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + last)));
    }
}

uint32_t row_bytes_of(int32_t bytes_per_pixel, int32_t width) {
    return static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
}

}  // namespace

void copy_rows_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes = row_bytes_of(bytes_per_pixel, width);
    const uint32_t source_distance = row_bytes_of(bytes_per_pixel, src_stride);
    for (int32_t row = 0; row < height; ++row) {
        copy_row<false>(source, row_bytes, destination, nullptr);
        destination += static_cast<uint32_t>(pitch);
        source += source_distance;
    }
}

void copy_rows_flipped_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    if (height <= 0) return;
    const uint32_t row_bytes = row_bytes_of(bytes_per_pixel, width);
    const uint32_t source_distance = row_bytes_of(bytes_per_pixel, src_stride);
    source += static_cast<uint32_t>(height - 1) * source_distance;
    for (int32_t row = 0; row < height; ++row) {
        // The last row asks for its own lines again: no address outside the frame.
        const uint8_t* next = row + 1 < height ? source - source_distance : source;
        copy_row<true>(source, row_bytes, destination, next);
        destination += static_cast<uint32_t>(pitch);
        source -= source_distance;
    }
}
