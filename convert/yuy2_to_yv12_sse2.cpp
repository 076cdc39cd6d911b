// YUY2 to YV12 with SSE2: 16 pixels a step, the whole filter in 16-bit lanes.
// Built with -msse2. Widths that are not a multiple of 16 are left to the
// scalar twin; source rows, slot rows and both strides are 16-byte aligned.
//
// Each chroma row is written together with the two luma rows beside it, while
// its source rows are still in the cache; the bytes written are the same as
// luma-then-chroma, only the walk differs. Luma goes out with streaming stores
// (the slot is read by another process, not by us) and no fence: the serving
// loop's atomic exchange on the frame cell orders them before the frame number.
#include <emmintrin.h>

#include "converters.h"
#include "yv12_layout.h"

namespace {

// The even bytes (luma) of 32 source bytes, as 16 bytes.
inline __m128i luma_of(__m128i low, __m128i high) {
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(low, low_bytes), _mm_and_si128(high, low_bytes));
}

inline __m128i load_chroma(const uint8_t* row, int32_t byte) {
    return _mm_srli_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(row + byte)), 8);
}

// (7a + 7b + e + f + 8) >> 4 on eight U/V lanes.
struct ProgressiveFilter {
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return progressive_taps(i, layout.chroma_rows);
    }
    static __m128i apply(__m128i a, __m128i b, __m128i e, __m128i f) {
        const __m128i near = _mm_add_epi16(a, b);
        const __m128i seven = _mm_sub_epi16(_mm_slli_epi16(near, 3), near);
        const __m128i sum =
            _mm_add_epi16(_mm_add_epi16(seven, _mm_add_epi16(e, f)), _mm_set1_epi16(8));
        return _mm_srli_epi16(sum, 4);
    }
};

// (15a + 11b + 5e + f + 16) >> 5 on eight U/V lanes.
struct FieldFilter {
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return field_taps(i, layout.chroma_rows, layout.height);
    }
    static __m128i apply(__m128i a, __m128i b, __m128i e, __m128i f) {
        __m128i sum = _mm_mullo_epi16(a, _mm_set1_epi16(15));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(b, _mm_set1_epi16(11)));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(e, _mm_set1_epi16(5)));
        sum = _mm_add_epi16(sum, _mm_add_epi16(f, _mm_set1_epi16(16)));
        return _mm_srli_epi16(sum, 5);
    }
};

// Luma rows 2i and 2i + 1 and chroma row i, 16 pixels a step. Tap a is one
// of the two luma rows in both filters (and b the other in the progressive
// one): their loads serve the luma and the chroma alike.
template <class Filter>
void convert_row_pair(const Yv12Layout& layout, int32_t i) {
    const ChromaTaps taps = Filter::taps(i, layout);
    const bool a_is_top = taps.a == 2 * i;
    const bool b_is_bottom = taps.b == 2 * i + 1;
    const uint8_t* b = layout.source_row(taps.b);
    const uint8_t* e = layout.source_row(taps.e);
    const uint8_t* f = layout.source_row(taps.f);
    const uint8_t* top = layout.source_row(2 * i);
    const uint8_t* bottom = layout.source_row(2 * i + 1);
    uint8_t* luma_top = layout.luma_row(2 * i);
    uint8_t* luma_bottom = layout.luma_row(2 * i + 1);
    uint8_t* v = layout.v_row(i);
    uint8_t* u = layout.u_row(i);
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    const uint8_t* ahead = prefetch_rows(layout, i);
    for (int32_t x = 0; x < layout.width; x += 16) {
        const int32_t at = 2 * x;
        __builtin_prefetch(ahead + 2 * at);
        const __m128i* top_in = reinterpret_cast<const __m128i*>(top + at);
        const __m128i* bottom_in = reinterpret_cast<const __m128i*>(bottom + at);
        const __m128i top0 = _mm_load_si128(top_in), top1 = _mm_load_si128(top_in + 1);
        const __m128i bottom0 = _mm_load_si128(bottom_in), bottom1 = _mm_load_si128(bottom_in + 1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(luma_top + x), luma_of(top0, top1));
        _mm_stream_si128(reinterpret_cast<__m128i*>(luma_bottom + x), luma_of(bottom0, bottom1));

        const __m128i a0 = a_is_top ? top0 : bottom0, a1 = a_is_top ? top1 : bottom1;
        const __m128i b0 =
            b_is_bottom ? bottom0 : _mm_load_si128(reinterpret_cast<const __m128i*>(b + at));
        const __m128i b1 =
            b_is_bottom ? bottom1 : _mm_load_si128(reinterpret_cast<const __m128i*>(b + at + 16));
        const __m128i first = Filter::apply(_mm_srli_epi16(a0, 8), _mm_srli_epi16(b0, 8),
                                            load_chroma(e, at), load_chroma(f, at));
        const __m128i second = Filter::apply(_mm_srli_epi16(a1, 8), _mm_srli_epi16(b1, 8),
                                             load_chroma(e, at + 16), load_chroma(f, at + 16));
        // Bytes U0 V0 U1 V1 ... U7 V7, then eight U bytes followed by eight V bytes.
        const __m128i interleaved = _mm_packus_epi16(first, second);
        const __m128i split =
            _mm_packus_epi16(_mm_and_si128(interleaved, low_bytes), _mm_srli_epi16(interleaved, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), split);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(split, split));
    }
}

// Row pairs [first_pair, end_pair), and the odd last row with the last pair.
template <class Filter>
void convert_pairs(uint8_t* destination, const uint8_t* source, int32_t height, int32_t width,
                   int32_t src_stride, int32_t pitch, int32_t first_pair, int32_t end_pair) {
    if (width % 16 != 0) return;
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    for (int32_t i = first_pair; i < end_pair; ++i) convert_row_pair<Filter>(layout, i);
    // An odd last row has no chroma row of its own.
    if (height % 2 != 0 && end_pair == layout.chroma_rows) {
        const uint8_t* last = layout.source_row(height - 1);
        uint8_t* luma = layout.luma_row(height - 1);
        for (int32_t x = 0; x < width; x += 16) {
            const __m128i* in = reinterpret_cast<const __m128i*>(last + 2 * x);
            _mm_stream_si128(reinterpret_cast<__m128i*>(luma + x),
                             luma_of(_mm_load_si128(in), _mm_load_si128(in + 1)));
        }
    }
}

}  // namespace

void yuy2_to_yv12_sse2(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                       int32_t width, int32_t src_stride, int32_t pitch) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch, 0,
                                     height / 2);
}

void yuy2_to_yv12_band_sse2(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                            int32_t width, int32_t src_stride, int32_t pitch, int32_t first_pair,
                            int32_t end_pair) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch,
                                     first_pair, end_pair);
}

void yuy2_to_yv12_interlaced_sse2(uint8_t* destination, const uint8_t* source, int32_t,
                                  int32_t height, int32_t width, int32_t src_stride,
                                  int32_t pitch) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, 0,
                               height / 2);
}

void yuy2_to_yv12_interlaced_band_sse2(uint8_t* destination, const uint8_t* source, int32_t,
                                       int32_t height, int32_t width, int32_t src_stride,
                                       int32_t pitch, int32_t first_pair, int32_t end_pair) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, first_pair,
                               end_pair);
}
