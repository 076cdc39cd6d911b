#include "test_frames.h"

#include "common/section_layout.h"
#include "convert/conversion_plan.h"

namespace {

struct PlainConversion {
    uint32_t host_fourcc;
    int32_t bytes_per_pixel;
    Converter convert;
};

PlainConversion plain_conversion(int32_t format) {
    switch (format) {
        case FORMAT_RGB24:
            return {0, 3, copy_rows};
        case FORMAT_RGB24_FLIPPED:
            return {0, 3, copy_rows_flipped};
        case FORMAT_YUY2:
            return {FOURCC_YUY2, 2, copy_rows};
        case FORMAT_YV12:
            return {FOURCC_YUY2, 2, yuy2_to_yv12};
        case FORMAT_YV12_INTERLACED:
            return {FOURCC_YUY2, 2, yuy2_to_yv12_interlaced};
        default:
            return {FOURCC_YC48, 6, copy_rows};
    }
}

int32_t host_bytes_per_pixel(uint32_t host_fourcc) {
    if (host_fourcc == FOURCC_YUY2) return 2;
    if (host_fourcc == FOURCC_YC48) return 6;
    return 3;
}

}  // namespace

std::vector<uint8_t> host_frame(int32_t frame, uint32_t host_fourcc, int32_t width,
                                int32_t height) {
    const size_t bytes = size_t(width) * size_t(height) * size_t(host_bytes_per_pixel(host_fourcc));
    std::vector<uint8_t> pixels(bytes);
    // Neighbouring frames differ in every byte; the layout shows in the low bits.
    for (size_t j = 0; j < bytes; ++j)
        pixels[j] =
            static_cast<uint8_t>(frame * 151 + int32_t(j % 251) * 3 + int32_t(host_fourcc & 0xF));
    return pixels;
}

ExpectedSlot expected_slot(int32_t format, int32_t frame, int32_t width, int32_t height,
                           int32_t pitch, size_t frame_bytes) {
    const PlainConversion plain = plain_conversion(format);
    const std::vector<uint8_t> source = host_frame(frame, plain.host_fourcc, width, height);
    // Converted twice over different backgrounds: bytes that agree were written.
    std::vector<uint8_t> low(frame_bytes, 0x00), high(frame_bytes, 0xFF);
    plain.convert(low.data(), source.data(), plain.bytes_per_pixel, height, width, width, pitch);
    plain.convert(high.data(), source.data(), plain.bytes_per_pixel, height, width, width, pitch);
    ExpectedSlot expected{low, std::vector<bool>(frame_bytes)};
    for (size_t j = 0; j < frame_bytes; ++j) expected.written[j] = low[j] == high[j];
    return expected;
}

long first_difference(const ExpectedSlot& expected, const std::vector<uint8_t>& slot) {
    if (slot.size() != expected.bytes.size()) return 0;
    for (size_t j = 0; j < slot.size(); ++j)
        if (expected.written[j] && slot[j] != expected.bytes[j]) return long(j);
    return -1;
}
