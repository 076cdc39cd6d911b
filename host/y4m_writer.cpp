/*
 * Turns a served frame in a host layout into one YUV4MPEG2 frame of planar samples. Y4mWriter
 * takes the format's table entry, whose y4m_mapping picks one of four converters. stream_header
 * gives the stream's header line, frame_size the bytes each frame takes, and convert fills a
 * buffer of that size. Source rows are stepped by info.pitch, and output planes are tightly
 * packed.
 */
#include "y4m_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// Each 4 source bytes hold luma, U, luma, V for two pixels. The U and V planes are half width and
// full height, and with an odd width the last column is not written.
void split_yuy2(const uint8_t* frame, const ClipInfo& info, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    uint8_t* y = out;
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * h;
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* row = frame + r * static_cast<size_t>(info.pitch);
        for (size_t j = 0; j < w / 2; ++j) {
            *y++ = row[4 * j];
            *u++ = row[4 * j + 1];
            *y++ = row[4 * j + 2];
            *v++ = row[4 * j + 3];
        }
    }
}

void copy_plane(const uint8_t* plane, size_t pitch, size_t width, size_t rows, uint8_t* out) {
    for (size_t r = 0; r < rows; ++r) std::memcpy(out + r * width, plane + r * pitch, width);
}

// The source holds V before U, with U a quarter of pitch times rows after V; the output puts U
// first. Chroma planes use half the pitch, width and rows.
void reorder_yv12(const uint8_t* frame, const ClipInfo& info, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const size_t pitch = static_cast<size_t>(info.pitch);
    const uint8_t* v_plane = frame + h * pitch;
    const uint8_t* u_plane = v_plane + (h * pitch) / 4;
    copy_plane(frame, pitch, w, h, out);
    copy_plane(u_plane, pitch / 2, w / 2, h / 2, out + w * h);
    copy_plane(v_plane, pitch / 2, w / 2, h / 2, out + w * h + (w / 2) * (h / 2));
}

uint16_t clamp16(int64_t value) {
    return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

// Little-endian: low byte first.
void store16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void widen_yc48(const uint8_t* frame, const ClipInfo& info, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const size_t plane = w * h * 2;
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* row = frame + r * static_cast<size_t>(info.pitch);
        for (size_t x = 0; x < w; ++x) {
            int16_t yc[3];
            // Each pixel's three 16-bit values are read by copy, so the row need not be aligned.
            // Example: luma 4096 gives (4096*56064>>12)+4096 = 60160, chroma 0 gives 32768, and
            // results are clamped to 0..65535.
            std::memcpy(yc, row + 6 * x, sizeof yc);
            const size_t at = (r * w + x) * 2;
            // Arithmetic shifts round down, also for negative values.
            store16(out + at, clamp16(((int64_t{yc[0]} * 56064) >> 12) + 4096));
            store16(out + plane + at, clamp16(int64_t{yc[1]} * 14 + 32768));
            store16(out + 2 * plane + at, clamp16(int64_t{yc[2]} * 14 + 32768));
        }
    }
}

uint8_t clamp8(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void rgb_to_444(const uint8_t* frame, const ClipInfo& info, bool bottom_up, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    uint8_t* y = out;
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h;
    for (size_t r = 0; r < h; ++r) {
        const size_t source_row = bottom_up ? h - 1 - r : r;
        const uint8_t* row = frame + source_row * static_cast<size_t>(info.pitch);
        for (size_t x = 0; x < w; ++x) {
            // Source pixels are blue, green, red. Example: white (255, 255, 255) gives 235, 128,
            // 128, and black gives 16, 128, 128.
            const int b = row[3 * x], g = row[3 * x + 1], red = row[3 * x + 2];
            *y++ = clamp8(((66 * red + 129 * g + 25 * b + 128) >> 8) + 16);
            *u++ = clamp8(((-38 * red - 74 * g + 112 * b + 128) >> 8) + 128);
            *v++ = clamp8(((112 * red - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

}  // namespace

// `format` must be one find_format knows, because its result is dereferenced without a check.
Y4mWriter::Y4mWriter(int32_t format, const ClipInfo& info)
    : format_(*find_format(format)), info_(info) {}

std::string Y4mWriter::stream_header() const {
    // Example: 1920x1080 at 30000/1001 gives 'YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 ' followed
    // by the format's colour tag.
    return "YUV4MPEG2 W" + std::to_string(info_.width) + " H" + std::to_string(info_.height) +
           " F" + std::to_string(info_.rate) + ":" + std::to_string(info_.scale) + " Ip A1:1 " +
           format_.y4m_colour + "\n";
}

size_t Y4mWriter::frame_size() const {
    // For 1920x1080 (2073600 pixels): SplitPacked422 takes 4147200 bytes, ReorderPlanar420
    // 3110400, Widen444p16 12441600 and RgbTo444 6220800.
    const size_t pixels = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height);
    switch (format_.y4m_mapping) {
        case Y4mMapping::SplitPacked422:
            return pixels * 2;
        case Y4mMapping::ReorderPlanar420:
            return pixels + 2 * (pixels / 4);
        case Y4mMapping::Widen444p16:
            return pixels * 6;
        case Y4mMapping::RgbTo444:
            return pixels * 3;
    }
    return 0;
}

void Y4mWriter::convert(const uint8_t* frame, uint8_t* out) const {
    switch (format_.y4m_mapping) {
        case Y4mMapping::SplitPacked422:
            split_yuy2(frame, info_, out);
            break;
        case Y4mMapping::ReorderPlanar420:
            reorder_yv12(frame, info_, out);
            break;
        case Y4mMapping::Widen444p16:
            widen_yc48(frame, info_, out);
            break;
        case Y4mMapping::RgbTo444:
            rgb_to_444(frame, info_, format_.rows_bottom_up, out);
            break;
    }
}
