#include "test_frames.h"

#include <cstdio>
#include <cstdlib>

#include "common/section_layout.h"
#include "convert/conversion_plan.h"
#include "convert/kernel_registry.h"

namespace {

struct PlainConversion {
    uint32_t host_fourcc;
    int32_t bytes_per_pixel;
    Converter convert;
};

// The row of FORMAT_TABLE and its plain converter; a code the table does not
// have ends the run (a new row is converted here, never skipped).
PlainConversion plain_conversion(int32_t format) {
    const FormatInfo* row = find_format(format);
    const ConverterFamily* family = row ? converter_family(row->slot_conversion) : nullptr;
    if (family == nullptr) {
        std::fprintf(stderr, "test frames: no format or converter for code %d\n", format);
        std::abort();
    }
    return {row->host_fourcc, row->bytes_per_pixel, family->plain};
}

int32_t host_bytes_per_pixel(uint32_t host_fourcc) {
    const int32_t bytes = host_frame_bytes_per_pixel(host_fourcc);
    if (bytes == 0) {
        std::fprintf(stderr, "test frames: no host layout for 0x%08X\n", host_fourcc);
        std::abort();
    }
    return bytes;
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
