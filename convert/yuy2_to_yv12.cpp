// The plain YUY2 to YV12 converters: any width, one byte at a time. They are
// the reference the MMX and SSE2 kernels are tested against.
#include "converters.h"
#include "yv12_layout.h"

namespace {

// Copies the Y bytes of frame rows [first_row, end_row) into the luma plane; source rows lie
// source_row_bytes apart and luma rows lie luma_pitch apart.
void copy_luma(const Yv12Layout& layout, int32_t first_row, int32_t end_row) {
    for (int32_t row = first_row; row < end_row; ++row) {
        const uint8_t* source = layout.source_row(row);
        uint8_t* luma = layout.luma_row(row);
        // Y sits at every even source byte, so pixel 3 comes from byte 6.
        for (int32_t x = 0; x < layout.width; ++x) luma[x] = source[2 * x];
    }
}

// One chroma row of both planes; component byte 1 of a pixel pair is U, 3 is V.
template <int WEIGHT_A, int WEIGHT_B, int WEIGHT_E, int WEIGHT_F, int SHIFT>
void filter_chroma_row(const Yv12Layout& layout, int32_t i, ChromaTaps taps) {
    const uint8_t* a = layout.source_row(taps.a);
    const uint8_t* b = layout.source_row(taps.b);
    const uint8_t* e = layout.source_row(taps.e);
    const uint8_t* f = layout.source_row(taps.f);
    uint8_t* v = layout.v_row(i);
    uint8_t* u = layout.u_row(i);
    // Half the divisor, so the shift rounds to nearest. The weights sum to 1 << SHIFT, so four
    // rows of 255 give (4080 + 8) >> 4 = 255 and the byte cast never truncates.
    constexpr uint32_t ROUNDING = 1u << (SHIFT - 1);
    // An odd width leaves its last column without chroma: width 7 gives 3 pairs.
    const int32_t pairs = layout.width / 2;
    for (int32_t j = 0; j < pairs; ++j) {
        for (int32_t component = 1; component <= 3; component += 2) {
            // Pair j starts at source byte 4j, so pair 2 reads U at byte 9 and V at byte 11.
            const int32_t at = 4 * j + component;
            const uint32_t sum = WEIGHT_A * a[at] + WEIGHT_B * b[at] + WEIGHT_E * e[at] +
                                 WEIGHT_F * f[at] + ROUNDING;
            (component == 1 ? u : v)[j] = static_cast<uint8_t>(sum >> SHIFT);
        }
    }
}

// Luma rows 2 * first_pair up to 2 * end_pair (and an odd last row with the
// last pair), then the chroma rows of those pairs.
template <class Filter>
void convert_pairs(const Yv12Layout& layout, int32_t first_pair, int32_t end_pair) {
    // Only the band that ends at the last pair takes an odd last row. With height 5 there are 2
    // chroma rows: end_pair 2 copies rows up to 5, while end_pair 1 stops at row 2.
    const int32_t end_row = end_pair == layout.chroma_rows ? layout.height : 2 * end_pair;
    copy_luma(layout, 2 * first_pair, end_row);
    for (int32_t i = first_pair; i < end_pair; ++i) Filter::row(layout, i);
}

// Weights 7, 7, 1, 1 and a shift of 4, over neighbouring frame rows.
struct ProgressiveRows {
    static void row(const Yv12Layout& layout, int32_t i) {
        filter_chroma_row<7, 7, 1, 1, 4>(layout, i, progressive_taps(i, layout.chroma_rows));
    }
};

// Weights 15, 11, 5, 1 and a shift of 5, over rows of one field; field_taps needs the height to
// keep taps b and f inside the frame.
struct FieldRows {
    static void row(const Yv12Layout& layout, int32_t i) {
        filter_chroma_row<15, 11, 5, 1, 5>(layout, i,
                                           field_taps(i, layout.chroma_rows, layout.height));
    }
};

}  // namespace

// The unnamed third argument is ignored; every row pair of the frame is converted.
void yuy2_to_yv12(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                  int32_t width, int32_t src_stride, int32_t pitch) {
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    convert_pairs<ProgressiveRows>(layout, 0, layout.chroma_rows);
}

// Writes only the luma and chroma rows of pairs [first_pair, end_pair), so bands with disjoint
// ranges write disjoint rows.
void yuy2_to_yv12_band(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                       int32_t width, int32_t src_stride, int32_t pitch, int32_t first_pair,
                       int32_t end_pair) {
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    convert_pairs<ProgressiveRows>(layout, first_pair, end_pair);
}

void yuy2_to_yv12_interlaced(uint8_t* destination, const uint8_t* source, int32_t, int32_t height,
                             int32_t width, int32_t src_stride, int32_t pitch) {
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    convert_pairs<FieldRows>(layout, 0, layout.chroma_rows);
}

void yuy2_to_yv12_interlaced_band(uint8_t* destination, const uint8_t* source, int32_t,
                                  int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                                  int32_t first_pair, int32_t end_pair) {
    const Yv12Layout layout = yv12_layout(destination, source, height, width, src_stride, pitch);
    convert_pairs<FieldRows>(layout, first_pair, end_pair);
}
