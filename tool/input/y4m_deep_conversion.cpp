/*
 * Converts one deep YUV4MPEG2 frame, with 16-bit little-endian samples, into a host layout. Each
 * image row is first built as YC48 pixels at full precision. That row is then copied as it is for
 * YC48, paired for YUY2, or converted pixel by pixel for RGB24, which is written bottom row first.
 * A pixel takes its chroma from column x / 2 unless the chroma is 4:4:4, and from row y / 2 for
 * 4:2:0.
 */
#include "y4m_deep_conversion.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little,
              "samples are read and YC48 written in the processor's byte order");

// n / d rounded to the nearest, halves away from zero; d > 0.
int divide_rounded(int n, int d) {
    // Rounds negative chroma the same way as positive; e.g. -7 / 2 gives -4 and 7 / 2 gives 4.
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Samples above the depth's range (stray high bits) would leave int16: they
// are held at its ends. Products stay below 2^28 for any 16-bit sample.
int16_t scaled(int value, int offset, int range, int shift) {
    // The offset and the range are both scaled by 2^(depth-8), so 10-bit 64..940 maps to 0..4096;
    // e.g. Y 502 gives (502 - 64) x 4096 / 876 = 2048.
    const int result = divide_rounded((value - (offset << shift)) * 4096, range << shift);
    return static_cast<int16_t>(std::clamp(result, -32768, 32767));
}

uint16_t sample(const uint8_t* row, size_t x) {
    uint16_t value;
    // memcpy reads the two-byte sample whatever the alignment of the row.
    std::memcpy(&value, row + 2 * x, 2);
    return value;
}

void to_yuy2(const std::vector<Yc48Pixel>& row, uint8_t* out) {
    const size_t width = row.size();
    for (size_t x = 0; x < width; x += 2) {
        const Yc48Pixel& left = row[x];
        const Yc48Pixel& right = row[std::min(x + 1, width - 1)];
        out[2 * x] = yc48_to_yuy2_luma(left.y);
        out[2 * x + 1] = yc48_to_yuy2_chroma((left.cb + right.cb) / 2);
        if (x + 1 < width) {
            out[2 * x + 2] = yc48_to_yuy2_luma(right.y);
            out[2 * x + 3] = yc48_to_yuy2_chroma((left.cr + right.cr) / 2);
        }
    }
}

void to_rgb(const std::vector<Yc48Pixel>& row, uint8_t* out) {
    for (size_t x = 0; x < row.size(); ++x)
        yc48_to_rgb(row[x], out[3 * x + 2], out[3 * x + 1], out[3 * x]);
}

}  // namespace

Yc48Pixel yc48_from_deep(int y, int u, int v, int depth) {
    const int shift = depth - 8;
    return {scaled(y, 16, 219, shift), scaled(u, 128, 224, shift), scaled(v, 128, 224, shift)};
}

void convert_deep_y4m_frame(const Y4mHeader& header, const uint8_t* planes, HostLayout layout,
                            uint8_t* out) {
    const size_t width = static_cast<size_t>(header.width);
    const size_t chroma_width = static_cast<size_t>(header.chroma_width());
    // Samples are two bytes each, so the U plane starts 2 x width x height bytes in, and V follows
    // U's chroma_width x chroma_height samples.
    const uint8_t* u_plane = planes + 2 * width * static_cast<size_t>(header.height);
    const uint8_t* v_plane =
        u_plane + 2 * chroma_width * static_cast<size_t>(header.chroma_height());
    const bool full = header.chroma == Y4mChroma::C444;
    const size_t out_row = width * static_cast<size_t>(host_bytes_per_pixel(layout));
    std::vector<Yc48Pixel> row(width);
    for (int y = 0; y < header.height; ++y) {
        const uint8_t* luma = planes + 2 * static_cast<size_t>(y) * width;
        // In 4:2:0 each chroma row covers two image rows; the other chromas have one chroma row
        // per image row.
        const size_t chroma_row = static_cast<size_t>(header.chroma == Y4mChroma::C420 ? y / 2 : y);
        const uint8_t* u = u_plane + 2 * chroma_row * chroma_width;
        const uint8_t* v = v_plane + 2 * chroma_row * chroma_width;
        for (size_t x = 0; x < width; ++x) {
            const size_t c = full ? x : x / 2;
            row[x] = yc48_from_deep(sample(luma, x), sample(u, c), sample(v, c), header.depth);
        }
        switch (layout) {
            case HostLayout::YC48:
                std::memcpy(out + static_cast<size_t>(y) * out_row, row.data(), out_row);
                break;
            case HostLayout::YUY2:
                to_yuy2(row, out + static_cast<size_t>(y) * out_row);
                break;
            case HostLayout::RGB24:
                to_rgb(row, out + static_cast<size_t>(header.height - 1 - y) * out_row);
                break;
        }
    }
}
