#include "test_clip.h"

#include <algorithm>
#include <cstddef>

namespace {

uint8_t hash_byte(int32_t frame, uint32_t index, uint32_t salt) {
    uint32_t value = static_cast<uint32_t>(frame) * 0x9E3779B1u ^ (index + salt) * 0x85EBCA77u;
    value ^= value >> 15;
    value *= 0xC2B2AE3Du;
    value ^= value >> 13;
    return static_cast<uint8_t>(value);
}

uint32_t layout_bytes(ClipLayout layout) {
    switch (layout) {
        case ClipLayout::RGB24:
            return 3;
        case ClipLayout::YUY2:
            return 2;
        case ClipLayout::YC48:
            return 6;
    }
    return 0;
}

// One chroma row of the 4:2:0 filters, by the weights of each filter.
uint8_t progressive_chroma(const std::vector<uint8_t>& yuy2, uint32_t row_bytes, uint32_t i,
                           uint32_t half, uint32_t byte) {
    auto c = [&](uint32_t row) -> uint32_t { return yuy2[row * row_bytes + byte]; };
    const uint32_t above = i == 0 ? 0 : 2 * i - 1;
    const uint32_t below = i == half - 1 ? 2 * i + 1 : 2 * i + 2;
    return static_cast<uint8_t>((7 * c(2 * i) + 7 * c(2 * i + 1) + c(above) + c(below) + 8) >> 4);
}

uint8_t field_chroma(const std::vector<uint8_t>& yuy2, uint32_t row_bytes, uint32_t i,
                     uint32_t half, uint32_t byte) {
    auto c = [&](uint32_t row) -> uint32_t { return yuy2[row * row_bytes + byte]; };
    uint32_t a, b, e, f;
    if (i % 2 == 0) {
        a = 2 * i;
        b = 2 * i + 2;
        e = i == 0 ? 2 * i : 2 * i - 2;
        f = i + 2 >= half ? 2 * i + 2 : 2 * i + 4;
    } else {
        a = 2 * i + 1;
        b = 2 * i - 1;
        e = i + 2 >= half ? 2 * i + 1 : 2 * i + 3;
        f = i == 1 ? 2 * i - 1 : 2 * i - 3;
    }
    return static_cast<uint8_t>((15 * c(a) + 11 * c(b) + 5 * c(e) + c(f) + 16) >> 5);
}

std::vector<uint8_t> to_yv12(const std::vector<uint8_t>& yuy2, int32_t width, int32_t height,
                             bool field) {
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    const uint32_t row_bytes = 2 * w, half = h / 2;
    std::vector<uint8_t> out(w * h + 2 * (w / 2) * half);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) out[r * w + x] = yuy2[r * row_bytes + 2 * x];
    uint8_t* v_plane = out.data() + w * h;
    uint8_t* u_plane = v_plane + (w / 2) * half;
    for (uint32_t i = 0; i < half; ++i) {
        for (uint32_t j = 0; j < w / 2; ++j) {
            const auto filter = field ? field_chroma : progressive_chroma;
            v_plane[i * (w / 2) + j] = filter(yuy2, row_bytes, i, half, 4 * j + 3);
            u_plane[i * (w / 2) + j] = filter(yuy2, row_bytes, i, half, 4 * j + 1);
        }
    }
    return out;
}

}  // namespace

std::vector<uint8_t> clip_host_frame(ClipLayout layout, int32_t frame, int32_t width,
                                     int32_t height) {
    const uint32_t bytes =
        layout_bytes(layout) * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    std::vector<uint8_t> out(bytes);
    const uint32_t salt = static_cast<uint32_t>(layout) * 0x1000193u;
    for (uint32_t i = 0; i < bytes; ++i) out[i] = hash_byte(frame, i, salt);
    return out;
}

int32_t clip_pitch_unit(int32_t format) {
    switch (format) {
        case FORMAT_RGB24:
        case FORMAT_RGB24_FLIPPED:
            return 3;
        case FORMAT_YUY2:
            return 2;
        case FORMAT_YV12:
        case FORMAT_YV12_INTERLACED:
            return 1;
        case FORMAT_YC48:
            return 6;
        default:
            return 0;
    }
}

std::vector<uint8_t> clip_expected_slot(int32_t format, int32_t frame, int32_t width,
                                        int32_t height) {
    switch (format) {
        case FORMAT_RGB24:
            return clip_host_frame(ClipLayout::RGB24, frame, width, height);
        case FORMAT_RGB24_FLIPPED: {
            const std::vector<uint8_t> host =
                clip_host_frame(ClipLayout::RGB24, frame, width, height);
            std::vector<uint8_t> out(host.size());
            const size_t row = static_cast<size_t>(width) * 3;
            for (size_t r = 0; r < static_cast<size_t>(height); ++r)
                std::copy_n(host.begin() + static_cast<ptrdiff_t>((height - 1 - r) * row), row,
                            out.begin() + static_cast<ptrdiff_t>(r * row));
            return out;
        }
        case FORMAT_YUY2:
            return clip_host_frame(ClipLayout::YUY2, frame, width, height);
        case FORMAT_YV12:
        case FORMAT_YV12_INTERLACED:
            return to_yv12(clip_host_frame(ClipLayout::YUY2, frame, width, height), width, height,
                           format == FORMAT_YV12_INTERLACED);
        case FORMAT_YC48:
            return clip_host_frame(ClipLayout::YC48, frame, width, height);
        default:
            return {};
    }
}
