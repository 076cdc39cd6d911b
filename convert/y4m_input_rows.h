// The per-row work of `vesk serve --input`: one image row of an 8-bit
// YUV4MPEG2 frame (its Y row and the U and V rows that cover it) into one row
// of a host layout. "Halved" chroma rows hold one sample per pair of pixels
// (4:2:0 and 4:2:2), "full" ones one per pixel (4:4:4). Any width, odd ones
// included. The mappings (see y4m_source.h for the whole frame):
//   - YUY2: Y0 U Y1 V a pair; 4:4:4 takes the rounded mean of the pair's two
//     samples; an odd width ends with one Y and one U.
//   - YC48: int16 Y = (Y8 - 16) x 4096 / 219 and C = (C8 - 128) x 4096 / 224,
//     rounded to the nearest (no result lies half way).
//   - RGB24: B, G, R bytes of the YC48 pixel through yc48_to_rgb.
// Each kernel exists as a plain build and as SSE2 and AVX2 builds of the same
// source (y4m_input_rows_body.h), one file each; all of them give the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

typedef void (*Y4mInputRow)(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t width,
                            uint8_t* out);

struct Y4mInputRows {
    Y4mInputRow yuy2_from_halved;
    Y4mInputRow yuy2_from_full;
    Y4mInputRow yc48_from_halved;
    Y4mInputRow yc48_from_full;
    Y4mInputRow rgb_from_halved;
    Y4mInputRow rgb_from_full;
};

// One build of the kernels and the instruction sets it needs (CPU_* bits):
// an entry of the family's table, in the registry's shape (kernel_registry.h).
// Every build accepts any width.
struct Y4mInputRowsEntry {
    const char* name;
    uint32_t features;
    const Y4mInputRows* kernels;
};
// The SIMD builds, best first; the plain build is not among them.
std::span<const Y4mInputRowsEntry> y4m_input_rows_entries();

// The plain kernels: the reference the others are tested against.
const Y4mInputRows& plain_y4m_input_rows();
// The SSE2 and AVX2 builds; null where cpu_features() does not allow them.
const Y4mInputRows* sse2_y4m_input_rows();
const Y4mInputRows* avx2_y4m_input_rows();
// The widest build cpu_features() allows now, asked afresh at each call.
const Y4mInputRows& y4m_input_rows();

// The 8-bit to YC48 sample mappings the kernels use.
int16_t yc48_luma_from_8bit(int y);
int16_t yc48_chroma_from_8bit(int c);
