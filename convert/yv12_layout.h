// Where the YV12 planes lie in a slot and which four source rows feed each
// chroma row, shared by the scalar, MMX and SSE2 converters so the three can
// only differ in how they compute, never in what they read or write.
//
// Everything here has internal linkage on purpose: this header is compiled
// into files built with different instruction-set flags, and an inline
// function with external linkage would leave the linker free to keep the
// SSE2-compiled copy for the scalar callers.
#pragma once

#include <cstdint>

namespace {

// Rows and the two chroma planes of one YUY2 frame written as YV12. Offsets
// are unsigned 32-bit products, as the slot layout defines them.
struct Yv12Layout {
    const uint8_t* source;
    uint32_t source_row_bytes;  // 2 * src_stride
    uint8_t* luma;
    uint32_t luma_pitch;
    uint8_t* v_plane;
    uint8_t* u_plane;
    uint32_t chroma_pitch;  // pitch / 2
    int32_t height;
    int32_t chroma_rows;  // height / 2
    int32_t width;

    const uint8_t* source_row(int32_t row) const {
        return source + static_cast<uint32_t>(row) * source_row_bytes;
    }
    uint8_t* luma_row(int32_t row) const { return luma + static_cast<uint32_t>(row) * luma_pitch; }
    uint8_t* v_row(int32_t i) const { return v_plane + static_cast<uint32_t>(i) * chroma_pitch; }
    uint8_t* u_row(int32_t i) const { return u_plane + static_cast<uint32_t>(i) * chroma_pitch; }
};

inline Yv12Layout yv12_layout(uint8_t* destination, const uint8_t* source, int32_t height,
                              int32_t width, int32_t src_stride, int32_t pitch) {
    const uint32_t luma_bytes = static_cast<uint32_t>(height) * static_cast<uint32_t>(pitch);
    Yv12Layout layout;
    layout.source = source;
    layout.source_row_bytes = 2u * static_cast<uint32_t>(src_stride);
    layout.luma = destination;
    layout.luma_pitch = static_cast<uint32_t>(pitch);
    layout.v_plane = destination + luma_bytes;
    layout.u_plane = layout.v_plane + luma_bytes / 4;
    layout.chroma_pitch = static_cast<uint32_t>(pitch / 2);
    layout.height = height;
    layout.chroma_rows = height / 2;
    layout.width = width;
    return layout;
}

// The four source rows of one chroma row, by weight: progressive 7, 7, 1, 1;
// field 15, 11, 5, 1.
struct ChromaTaps {
    int32_t a;
    int32_t b;
    int32_t e;
    int32_t f;
};

// Neighbouring frame rows; the edge rows stand in for the missing ones.
inline ChromaTaps progressive_taps(int32_t i, int32_t chroma_rows) {
    ChromaTaps taps;
    taps.a = 2 * i;
    taps.b = 2 * i + 1;
    taps.e = i == 0 ? 0 : 2 * i - 1;
    taps.f = i == chroma_rows - 1 ? 2 * i + 1 : 2 * i + 2;
    return taps;
}

// Rows of one field only: even chroma rows from even frame rows, odd from odd.
// A line outside its field is replaced by the nearest line of the same field;
// that includes the last chroma row of a height 2 more than a multiple of 4,
// whose lines b and f would be one row past the frame.
inline ChromaTaps field_taps(int32_t i, int32_t chroma_rows, int32_t height) {
    ChromaTaps taps;
    if (i % 2 == 0) {
        taps.a = 2 * i;
        taps.b = 2 * i + 2;
        taps.e = i == 0 ? 2 * i : 2 * i - 2;
        taps.f = i >= chroma_rows - 2 ? 2 * i + 2 : 2 * i + 4;
        if (taps.b >= height) {
            taps.b = 2 * i;
            taps.f = 2 * i;
        }
    } else {
        taps.a = 2 * i + 1;
        taps.b = 2 * i - 1;
        taps.e = i >= chroma_rows - 2 ? 2 * i + 1 : 2 * i + 3;
        taps.f = i == 1 ? 2 * i - 1 : 2 * i - 3;
    }
    return taps;
}

// The SIMD kernels touch up to four rows past the chroma row's own pair, in
// an order the hardware prefetcher follows poorly. A pass over row pair i
// walks 2 * 2 * width source bytes at twice the pace of its column, so one
// prefetch per step at twice the column offset, from the row pair PREFETCH_ROWS
// ahead, fetches the frame as one linear stream just before it is needed.
// Clamped to the last row pair: no address outside the frame is formed.
constexpr int32_t PREFETCH_ROWS = 8;

inline const uint8_t* prefetch_rows(const Yv12Layout& layout, int32_t i) {
    int32_t row = 2 * i + PREFETCH_ROWS;
    if (row > layout.height - 2) row = layout.height - 2;
    return layout.source_row(row);
}

}  // namespace
