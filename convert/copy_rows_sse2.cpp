// Row copies in 16-byte blocks, built with -msse2. Chosen only when every row
// start and length on both sides is a multiple of 16, so there is no tail to
// handle.
#include <emmintrin.h>

#include "converters.h"

namespace {

// The forward copy uses ordinary stores: at frame sizes the library copy
// does too, and the slot stays in the cache for the client. The flipped copy
// streams its stores (see copy_rows_flipped_sse2).
template <bool STREAM>
inline __attribute__((always_inline)) void copy_blocks(const uint8_t* source, uint32_t length,
                                                       uint8_t* destination) {
    const __m128i* in = reinterpret_cast<const __m128i*>(source);
    __m128i* out = reinterpret_cast<__m128i*>(destination);
    for (; length >= 64; length -= 64, in += 4, out += 4) {
        const __m128i block0 = _mm_load_si128(in);
        const __m128i block1 = _mm_load_si128(in + 1);
        const __m128i block2 = _mm_load_si128(in + 2);
        const __m128i block3 = _mm_load_si128(in + 3);
        if constexpr (STREAM) {
            _mm_stream_si128(out, block0);
            _mm_stream_si128(out + 1, block1);
            _mm_stream_si128(out + 2, block2);
            _mm_stream_si128(out + 3, block3);
        } else {
            _mm_store_si128(out, block0);
            _mm_store_si128(out + 1, block1);
            _mm_store_si128(out + 2, block2);
            _mm_store_si128(out + 3, block3);
        }
    }
    for (; length >= 16; length -= 16, ++in, ++out) {
        if constexpr (STREAM)
            _mm_stream_si128(out, _mm_load_si128(in));
        else
            _mm_store_si128(out, _mm_load_si128(in));
    }
}

uint32_t row_bytes_of(int32_t bytes_per_pixel, int32_t width) {
    return static_cast<uint32_t>(bytes_per_pixel) * static_cast<uint32_t>(width);
}

}  // namespace

void copy_block_sse2(const uint8_t* source, uint32_t length, uint8_t* destination) {
    copy_blocks<false>(source, length, destination);
}

void copy_rows_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes = row_bytes_of(bytes_per_pixel, width);
    const uint32_t source_distance = row_bytes_of(bytes_per_pixel, src_stride);
    for (int32_t row = 0; row < height; ++row) {
        copy_blocks<false>(source, row_bytes, destination);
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
void copy_rows_flipped_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t row_bytes = row_bytes_of(bytes_per_pixel, width);
    const uint32_t source_distance = row_bytes_of(bytes_per_pixel, src_stride);
    for (int32_t row = 0; row < height; ++row) {
        const uint32_t slot_row = static_cast<uint32_t>(height - 1 - row);
        copy_blocks<true>(source, row_bytes, destination + slot_row * static_cast<uint32_t>(pitch));
        source += source_distance;
    }
    _mm_sfence();
}
