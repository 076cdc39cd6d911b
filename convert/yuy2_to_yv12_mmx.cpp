// YUY2 to YV12 with MMX: 8 pixels a step, the whole filter in 16-bit lanes,
// any alignment. Built with -mmmx. Widths that are not a multiple of 8 are
// left to the scalar twin.
//
// The MMX registers are the x87 registers under another name: whatever runs
// after us (the host's floating-point code) finds a full x87 stack unless we
// empty the state, so every way out past the width test ends in EMMS.
//
// As in the SSE2 kernels, each chroma row is written with its two luma rows
// while the source rows are in the cache; the bytes are the same either way.
#include <mmintrin.h>

#include <cstring>

#include "converters.h"
#include "yv12_layout.h"

namespace {

inline __m64 load8(const uint8_t* at) {
    __m64 value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

inline void store8(uint8_t* at, __m64 value) {
    std::memcpy(at, &value, sizeof(value));
}

inline void store4(uint8_t* at, __m64 value) {
    const int32_t low = _mm_cvtsi64_si32(value);
    std::memcpy(at, &low, sizeof(low));
}

// The even bytes (luma) of 16 source bytes, as 8 bytes.
inline __m64 luma_of(__m64 low, __m64 high) {
    const __m64 low_bytes = _mm_set1_pi16(0x00FF);
    return _mm_packs_pu16(_mm_and_si64(low, low_bytes), _mm_and_si64(high, low_bytes));
}

inline __m64 load_chroma(const uint8_t* row, int32_t byte) {
    return _mm_srli_pi16(load8(row + byte), 8);
}

// (7a + 7b + e + f + 8) >> 4 on four U/V lanes.
struct ProgressiveFilter {
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return progressive_taps(i, layout.chroma_rows);
    }
    static __m64 apply(__m64 a, __m64 b, __m64 e, __m64 f) {
        const __m64 near = _mm_add_pi16(a, b);
        const __m64 seven = _mm_sub_pi16(_mm_slli_pi16(near, 3), near);
        const __m64 sum = _mm_add_pi16(_mm_add_pi16(seven, _mm_add_pi16(e, f)), _mm_set1_pi16(8));
        return _mm_srli_pi16(sum, 4);
    }
};

// (15a + 11b + 5e + f + 16) >> 5 on four U/V lanes.
struct FieldFilter {
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return field_taps(i, layout.chroma_rows, layout.height);
    }
    static __m64 apply(__m64 a, __m64 b, __m64 e, __m64 f) {
        __m64 sum = _mm_mullo_pi16(a, _mm_set1_pi16(15));
        sum = _mm_add_pi16(sum, _mm_mullo_pi16(b, _mm_set1_pi16(11)));
        sum = _mm_add_pi16(sum, _mm_mullo_pi16(e, _mm_set1_pi16(5)));
        sum = _mm_add_pi16(sum, _mm_add_pi16(f, _mm_set1_pi16(16)));
        return _mm_srli_pi16(sum, 5);
    }
};

// Luma rows 2i and 2i + 1 and chroma row i, 8 pixels a step.
template <class Filter>
void convert_row_pair(const Yv12Layout& layout, int32_t i) {
    const ChromaTaps taps = Filter::taps(i, layout);
    const uint8_t* a = layout.source_row(taps.a);
    const uint8_t* b = layout.source_row(taps.b);
    const uint8_t* e = layout.source_row(taps.e);
    const uint8_t* f = layout.source_row(taps.f);
    const uint8_t* top = layout.source_row(2 * i);
    const uint8_t* bottom = layout.source_row(2 * i + 1);
    uint8_t* luma_top = layout.luma_row(2 * i);
    uint8_t* luma_bottom = layout.luma_row(2 * i + 1);
    uint8_t* v = layout.v_row(i);
    uint8_t* u = layout.u_row(i);
    const __m64 low_bytes = _mm_set1_pi16(0x00FF);
    const uint8_t* ahead = prefetch_rows(layout, i);
    for (int32_t x = 0; x < layout.width; x += 8) {
        const int32_t at = 2 * x;
        __builtin_prefetch(ahead + 2 * at);
        store8(luma_top + x, luma_of(load8(top + at), load8(top + at + 8)));
        store8(luma_bottom + x, luma_of(load8(bottom + at), load8(bottom + at + 8)));

        const __m64 first = Filter::apply(load_chroma(a, at), load_chroma(b, at),
                                          load_chroma(e, at), load_chroma(f, at));
        const __m64 second = Filter::apply(load_chroma(a, at + 8), load_chroma(b, at + 8),
                                           load_chroma(e, at + 8), load_chroma(f, at + 8));
        // Bytes U0 V0 ... U3 V3, then four U bytes followed by four V bytes.
        const __m64 interleaved = _mm_packs_pu16(first, second);
        const __m64 split =
            _mm_packs_pu16(_mm_and_si64(interleaved, low_bytes), _mm_srli_pi16(interleaved, 8));
        store4(u + x / 2, split);
        store4(v + x / 2, _mm_srli_si64(split, 32));
    }
}

// Row pairs [first_pair, end_pair), and the odd last row with the last pair.
template <class Filter>
void convert_pairs(uint8_t* destination, const uint8_t* source, int32_t height, int32_t width,
                   int32_t src_stride, int32_t pitch, int32_t first_pair, int32_t end_pair) {
    if (width % 8 != 0) return;
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    for (int32_t i = first_pair; i < end_pair; ++i) convert_row_pair<Filter>(layout, i);
    // An odd last row has no chroma row of its own.
    if (height % 2 != 0 && end_pair == layout.chroma_rows) {
        const uint8_t* last = layout.source_row(height - 1);
        uint8_t* luma = layout.luma_row(height - 1);
        for (int32_t x = 0; x < width; x += 8)
            store8(luma + x, luma_of(load8(last + 2 * x), load8(last + 2 * x + 8)));
    }
    _mm_empty();
}

}  // namespace

void yuy2_to_yv12_mmx(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                      int32_t width, int32_t src_stride, int32_t pitch) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch, 0,
                                     height / 2);
}

void yuy2_to_yv12_band_mmx(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                           int32_t width, int32_t src_stride, int32_t pitch, int32_t first_pair,
                           int32_t end_pair) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch,
                                     first_pair, end_pair);
}

void yuy2_to_yv12_interlaced_mmx(uint8_t* destination, const uint8_t* source, int32_t,
                                 int32_t height, int32_t width, int32_t src_stride, int32_t pitch) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, 0,
                               height / 2);
}

void yuy2_to_yv12_interlaced_band_mmx(uint8_t* destination, const uint8_t* source, int32_t,
                                      int32_t height, int32_t width, int32_t src_stride,
                                      int32_t pitch, int32_t first_pair, int32_t end_pair) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, first_pair,
                               end_pair);
}
