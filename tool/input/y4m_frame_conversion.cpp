/*
 * For an 8-bit frame, picks the row kernel that matches the layout and whether chroma is full
 * width or halved, then runs it once per image row with pointers to that row's luma and chroma.
 * Frames deeper than 8 bits go whole to the deep converter.
 */
#include "y4m_frame_conversion.h"

#include <cstddef>

#include "y4m_deep_conversion.h"

void convert_y4m_frame(const Y4mHeader& header, const uint8_t* planes, HostLayout layout,
                       uint8_t* out, const Y4mInputRows& rows) {
    if (header.depth > 8) {
        convert_deep_y4m_frame(header, planes, layout, out);
        return;
    }
    const size_t width = static_cast<size_t>(header.width);
    const size_t chroma_width = static_cast<size_t>(header.chroma_width());
    const uint8_t* u_plane = planes + width * static_cast<size_t>(header.height);
    const uint8_t* v_plane = u_plane + chroma_width * static_cast<size_t>(header.chroma_height());
    const bool full = header.chroma == Y4mChroma::C444;
    const bool halved_rows = header.chroma == Y4mChroma::C420;
    Y4mInputRow row = nullptr;
    switch (layout) {
        case HostLayout::YUY2:
            // Every chroma other than 4:4:4 takes the kernel for halved chroma width.
            row = full ? rows.yuy2_from_full : rows.yuy2_from_halved;
            break;
        case HostLayout::YC48:
            row = full ? rows.yc48_from_full : rows.yc48_from_halved;
            break;
        case HostLayout::RGB24:
            row = full ? rows.rgb_from_full : rows.rgb_from_halved;
            break;
    }
    const size_t out_row = width * static_cast<size_t>(host_bytes_per_pixel(layout));
    for (int y = 0; y < header.height; ++y) {
        // In 4:2:0, image rows 2k and 2k+1 share chroma row k. RGB24 output is a DIB, so image row
        // y is written to output row height - 1 - y.
        const size_t chroma_offset = static_cast<size_t>(halved_rows ? y / 2 : y) * chroma_width;
        const int out_y = layout == HostLayout::RGB24 ? header.height - 1 - y : y;
        row(planes + static_cast<size_t>(y) * width, u_plane + chroma_offset,
            v_plane + chroma_offset, width, out + static_cast<size_t>(out_y) * out_row);
    }
}
