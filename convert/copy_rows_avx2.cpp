// Row copies in 32-byte blocks, built with -mavx2 and chosen only where the
// processor and the system run AVX2. Any geometry: a row of 32 bytes or more
// ends with one block that overlaps the one before it, a shorter row is
// copied as it is.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "converters.h"

namespace {

constexpr uint32_t BLOCK = 32;

template <bool STREAM>
inline __attribute__((always_inline)) void store_block(uint8_t* destination, __m256i block) {
    if constexpr (STREAM)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(destination), block);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), block);
}

inline __m256i load_block(const uint8_t* source) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}

// Bytes [at, length) of a row of at least one block, four blocks a turn; the
// last block ends with the row as an ordinary store, rewriting bytes already
// copied.
template <bool STREAM>
inline __attribute__((always_inline)) void copy_blocks(const uint8_t* source, uint32_t at,
                                                       uint32_t length, uint8_t* destination) {
    for (; at + 4 * BLOCK <= length; at += 4 * BLOCK) {
        const __m256i block0 = load_block(source + at);
        const __m256i block1 = load_block(source + at + BLOCK);
        const __m256i block2 = load_block(source + at + 2 * BLOCK);
        const __m256i block3 = load_block(source + at + 3 * BLOCK);
        store_block<STREAM>(destination + at, block0);
        store_block<STREAM>(destination + at + BLOCK, block1);
        store_block<STREAM>(destination + at + 2 * BLOCK, block2);
        store_block<STREAM>(destination + at + 3 * BLOCK, block3);
    }
    for (; at + BLOCK <= length; at += BLOCK)
        store_block<STREAM>(destination + at, load_block(source + at));
    if (at < length) {
        const uint32_t last = length - BLOCK;
        store_block<false>(destination + last, load_block(source + last));
    }
}

// Ordinary stores: at frame sizes the library copy uses them too, and the
// slot stays in the cache for the client.
inline __attribute__((always_inline)) void copy_row(const uint8_t* source, uint32_t length,
                                                    uint8_t* destination) {
    if (length < BLOCK) {
        std::memcpy(destination, source, length);
        return;
    }
    copy_blocks<false>(source, 0, length, destination);
}

// The same with streaming stores for every block that starts on a 32-byte
// boundary of the destination; the first and last blocks are ordinary
// unaligned stores that may overlap them. Rows under two blocks are copied
// as they are.
inline __attribute__((always_inline)) void stream_row(const uint8_t* source, uint32_t length,
                                                      uint8_t* destination) {
    if (length < 2 * BLOCK) {
        std::memcpy(destination, source, length);
        return;
    }
    store_block<false>(destination, load_block(source));
    const uint32_t aligned =
        BLOCK - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(destination) % BLOCK);
    copy_blocks<true>(source, aligned, length, destination);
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
        copy_row(source, row_bytes, destination);
        destination += static_cast<uint32_t>(pitch);
        source += source_distance;
    }
}

// Reads the host frame forwards and writes the slot's rows from the last up:
// a read backwards a row at a time is not one the hardware prefetcher follows
// (every row would wait on its first lines), a forward one is. The stores
// then walk backwards instead, and ordinary stores would each wait for their
// line to be read first; streaming stores write whole lines without reading
// them. They are weakly ordered, hence the fence before the frame is handed on.
void copy_rows_flipped_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes = row_bytes_of(bytes_per_pixel, width);
    const uint32_t source_distance = row_bytes_of(bytes_per_pixel, src_stride);
    for (int32_t row = 0; row < height; ++row) {
        const uint32_t slot_row = static_cast<uint32_t>(height - 1 - row);
        stream_row(source, row_bytes, destination + slot_row * static_cast<uint32_t>(pitch));
        source += source_distance;
    }
    _mm_sfence();
}
