// YUY2 to YV12 with AVX2: 32 pixels a step, the whole filter in 16-bit lanes,
// any alignment and any width (the columns past the last whole step are done
// one at a time, as the plain converter does them). Built with -mavx2 and
// chosen only where the processor and the system run AVX2.
//
// Each chroma row is written together with the two luma rows beside it, while
// its source rows are still in the cache; the bytes are the same as
// luma-then-chroma, only the walk differs. The rows a few pairs ahead are
// prefetched (see prefetch_rows): without it a frame not in the cache is
// converted at two thirds of the speed.
#include <immintrin.h>

#include <cstdint>

#include "converters.h"
#include "yv12_layout.h"

namespace {

constexpr int32_t STEP = 32;  // pixels a step: 64 source bytes of each row

// AVX2 packs work within each 128-bit half; this puts the four 64-bit
// quarters of a pack of (a, b) back in the order a-low, a-high, b-low, b-high.
constexpr int IN_ORDER = 0xD8;

inline __m256i load(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Each filter takes four rows' YUY2 bytes as they are loaded and weighs
// their chroma bytes into sixteen 16-bit U/V lanes with one multiply-add per
// row: the weight of every luma byte is 0, that of every chroma byte the
// row's tap. A sum stays under 16 × 255, far from the lanes' limit.
inline __m256i weighted(__m256i bytes, int8_t weight) {
    return _mm256_maddubs_epi16(bytes, _mm256_set1_epi16(static_cast<int16_t>(weight << 8)));
}

// (7a + 7b + e + f + 8) >> 4.
struct ProgressiveFilter {
    static constexpr uint32_t WEIGHT_A = 7, WEIGHT_B = 7, WEIGHT_E = 1, WEIGHT_F = 1, SHIFT = 4;
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return progressive_taps(i, layout.chroma_rows);
    }
};

// (15a + 11b + 5e + f + 16) >> 5.
struct FieldFilter {
    static constexpr uint32_t WEIGHT_A = 15, WEIGHT_B = 11, WEIGHT_E = 5, WEIGHT_F = 1, SHIFT = 5;
    static ChromaTaps taps(int32_t i, const Yv12Layout& layout) {
        return field_taps(i, layout.chroma_rows, layout.height);
    }
};

template <class Filter>
inline __m256i filter_chroma(__m256i a, __m256i b, __m256i e, __m256i f) {
    const __m256i near =
        _mm256_add_epi16(weighted(a, Filter::WEIGHT_A), weighted(b, Filter::WEIGHT_B));
    const __m256i far =
        _mm256_add_epi16(weighted(e, Filter::WEIGHT_E), weighted(f, Filter::WEIGHT_F));
    const __m256i rounded =
        _mm256_add_epi16(_mm256_add_epi16(near, far), _mm256_set1_epi16(1 << (Filter::SHIFT - 1)));
    return _mm256_srli_epi16(rounded, Filter::SHIFT);
}

// Columns from `first` (a multiple of 2) to the width, one at a time.
template <class Filter>
void convert_tail(const Yv12Layout& layout, int32_t i, int32_t first) {
    const ChromaTaps taps = Filter::taps(i, layout);
    const uint8_t* a = layout.source_row(taps.a);
    const uint8_t* b = layout.source_row(taps.b);
    const uint8_t* e = layout.source_row(taps.e);
    const uint8_t* f = layout.source_row(taps.f);
    for (int32_t row = 2 * i; row < 2 * i + 2; ++row) {
        const uint8_t* source = layout.source_row(row);
        uint8_t* luma = layout.luma_row(row);
        for (int32_t x = first; x < layout.width; ++x) luma[x] = source[2 * x];
    }
    uint8_t* v = layout.v_row(i);
    uint8_t* u = layout.u_row(i);
    constexpr uint32_t ROUNDING = 1u << (Filter::SHIFT - 1);
    for (int32_t j = first / 2; j < layout.width / 2; ++j) {
        for (int32_t component = 1; component <= 3; component += 2) {
            const int32_t at = 4 * j + component;
            const uint32_t sum = Filter::WEIGHT_A * a[at] + Filter::WEIGHT_B * b[at] +
                                 Filter::WEIGHT_E * e[at] + Filter::WEIGHT_F * f[at] + ROUNDING;
            (component == 1 ? u : v)[j] = static_cast<uint8_t>(sum >> Filter::SHIFT);
        }
    }
}

// The even bytes (luma) of two 32-byte loads, as 32 bytes in order.
inline __m256i luma_of(__m256i low, __m256i high) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_and_si256(low, low_bytes), _mm256_and_si256(high, low_bytes)),
        IN_ORDER);
}

template <bool STREAM>
inline void store_luma(uint8_t* at, __m256i luma) {
    if constexpr (STREAM)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(at), luma);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), luma);
}

// The packed chroma of 32 pixels, U0 V0 U1 V1 ... as the filters leave it
// (each 128-bit half holds pairs 0-3 and 8-11, then 4-7 and 12-15), as the
// sixteen U bytes followed by the sixteen V bytes: U and V are grouped
// within each half, then the 4-byte groups are put in order.
inline __m256i split_chroma(__m256i packed) {
    const __m256i group = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, group), order);
}

// Luma rows 2i and 2i + 1 and chroma row i, 32 pixels a step. Tap a is one
// of the two luma rows in both filters (and b the other in the progressive
// one): their loads serve the luma and the chroma alike, which leaves the
// walk two loads of each luma row and two of each other tap a step.
template <class Filter, bool STREAM>
void convert_row_pair(const Yv12Layout& layout, int32_t i, int32_t whole) {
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
    const uint8_t* ahead = prefetch_rows(layout, i);
    for (int32_t x = 0; x < whole; x += STEP) {
        const int32_t at = 2 * x;
        __builtin_prefetch(ahead + 2 * at);
        __builtin_prefetch(ahead + 2 * at + 64);
        const __m256i top0 = load(top + at), top1 = load(top + at + STEP);
        const __m256i bottom0 = load(bottom + at), bottom1 = load(bottom + at + STEP);
        store_luma<STREAM>(luma_top + x, luma_of(top0, top1));
        store_luma<STREAM>(luma_bottom + x, luma_of(bottom0, bottom1));

        const __m256i a0 = a_is_top ? top0 : bottom0, a1 = a_is_top ? top1 : bottom1;
        const __m256i b0 = b_is_bottom ? bottom0 : load(b + at);
        const __m256i b1 = b_is_bottom ? bottom1 : load(b + at + STEP);
        const __m256i first = filter_chroma<Filter>(a0, b0, load(e + at), load(f + at));
        const __m256i second =
            filter_chroma<Filter>(a1, b1, load(e + at + STEP), load(f + at + STEP));
        const __m256i split = split_chroma(_mm256_packus_epi16(first, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(split));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(split, 1));
    }
    if (whole < layout.width) convert_tail<Filter>(layout, i, whole);
}

// Row pairs [first_pair, end_pair), and the odd last row with the last pair.
template <class Filter>
void convert_pairs(uint8_t* destination, const uint8_t* source, int32_t height, int32_t width,
                   int32_t src_stride, int32_t pitch, int32_t first_pair, int32_t end_pair) {
    if (height <= 0 || width <= 0) return;
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    const int32_t whole = width - width % STEP;
    // Luma rows on 32-byte boundaries go out with streaming stores: they are
    // two thirds of the bytes written, and a frame that is not in the cache
    // is converted faster when its luma lines are not read first. Weakly
    // ordered, hence the fence before the frame is handed on.
    const bool stream = reinterpret_cast<uintptr_t>(destination) % STEP == 0 && pitch % STEP == 0;
    for (int32_t i = first_pair; i < end_pair; ++i) {
        if (stream)
            convert_row_pair<Filter, true>(layout, i, whole);
        else
            convert_row_pair<Filter, false>(layout, i, whole);
    }
    // An odd last row has no chroma row of its own.
    if (height % 2 != 0 && end_pair == layout.chroma_rows) {
        const uint8_t* last = layout.source_row(height - 1);
        uint8_t* luma = layout.luma_row(height - 1);
        int32_t x = 0;
        for (; x < whole; x += STEP)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x),
                                luma_of(load(last + 2 * x), load(last + 2 * x + STEP)));
        for (; x < width; ++x) luma[x] = last[2 * x];
    }
    if (stream) _mm_sfence();
}

}  // namespace

void yuy2_to_yv12_avx2(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                       int32_t width, int32_t src_stride, int32_t pitch) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch, 0,
                                     height / 2);
}

void yuy2_to_yv12_band_avx2(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                            int32_t width, int32_t src_stride, int32_t pitch, int32_t first_pair,
                            int32_t end_pair) {
    convert_pairs<ProgressiveFilter>(destination, source, height, width, src_stride, pitch,
                                     first_pair, end_pair);
}

void yuy2_to_yv12_interlaced_avx2(uint8_t* destination, const uint8_t* source, int32_t,
                                  int32_t height, int32_t width, int32_t src_stride,
                                  int32_t pitch) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, 0,
                               height / 2);
}

void yuy2_to_yv12_interlaced_band_avx2(uint8_t* destination, const uint8_t* source, int32_t,
                                       int32_t height, int32_t width, int32_t src_stride,
                                       int32_t pitch, int32_t first_pair, int32_t end_pair) {
    convert_pairs<FieldFilter>(destination, source, height, width, src_stride, pitch, first_pair,
                               end_pair);
}
