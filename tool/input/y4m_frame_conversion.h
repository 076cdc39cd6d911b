// One YUV4MPEG2 frame (Y plane, then U, then V) into a host layout: 8-bit
// frames row by row through the input row kernels, deeper ones as
// y4m_deep_conversion.h says. YUY2 and YC48 rows go top first;
// RGB24 is a DIB, bottom row first. 4:2:0 chroma rows cover two image rows.
#pragma once

#include <cstdint>

#include "frame_source.h"
#include "y4m_header.h"
#include "convert/y4m_input_rows.h"

void convert_y4m_frame(const Y4mHeader& header, const uint8_t* planes, HostLayout layout,
                       uint8_t* out, const Y4mInputRows& rows);
