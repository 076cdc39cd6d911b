// One YUV4MPEG2 frame of 10, 12 or 16 bits a sample into a host layout. The
// editor's high-precision layout, YC48, is computed from the full precision:
// Y = (Yd - 16 x 2^(d-8)) x 4096 / (219 x 2^(d-8)) and
// C = (Cd - 128 x 2^(d-8)) x 4096 / (224 x 2^(d-8)), rounded to the nearest
// (halves away from zero), each pixel with the chroma sample that covers it.
// YUY2 and RGB24 are derived from those YC48 pixels as the editor derives
// them, with the test pattern's conversions: Y8 = yc48_to_yuy2_luma(Y), a
// pair's U and V yc48_to_yuy2_chroma of the truncated mean of its two Cb and
// Cr; RGB24 through yc48_to_rgb, bottom row first.
#pragma once

#include <cstdint>

#include "frame_source.h"
#include "test_pattern.h"
#include "y4m_header.h"

// The YC48 pixel of samples of `depth` bits.
Yc48Pixel yc48_from_deep(int y, int u, int v, int depth);

// `planes`: the Y plane, then U, then V, two bytes a sample, little-endian.
void convert_deep_y4m_frame(const Y4mHeader& header, const uint8_t* planes, HostLayout layout,
                            uint8_t* out);
