/*
 * Produces deterministic test frames. Each host byte is a hash of the frame number, the byte index
 * and a per-layout salt, so a wrong frame, position or layout changes the bytes.
 * clip_expected_slot derives what a client should receive by running such a host frame through the
 * plain converter named by the format's table row. A format code or layout the clip does not know
 * aborts the process through unknown.
 */
#include "test_clip.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "convert/kernel_registry.h"

namespace {

uint8_t hash_byte(int32_t frame, uint32_t index, uint32_t salt) {
    // Frame and position are each multiplied by an odd constant and xored, then mixed by
    // xor-shifts and a multiply; only the low 8 bits are kept.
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
    // Reached only by a value outside the three enumerators.
    return 0;
}

// A code or layout the clip does not know ends the test run: a row added to
// the format table is served and checked through it, never skipped.
[[noreturn]] void unknown(const char* what, int64_t value) {
    std::fprintf(stderr, "test clip: no %s %lld\n", what, static_cast<long long>(value));
    std::abort();
}

const FormatInfo& row_of(int32_t format) {
    const FormatInfo* row = find_format(format);
    if (row == nullptr) unknown("format with code", format);
    return *row;
}

}  // namespace

std::vector<uint8_t> clip_host_frame(ClipLayout layout, int32_t frame, int32_t width,
                                     int32_t height) {
    // Unsigned 32-bit product: RGB24 at 4 x 2 gives 3 * 4 * 2 = 24 bytes.
    const uint32_t bytes =
        layout_bytes(layout) * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    std::vector<uint8_t> out(bytes);
    // RGB24 is enumerator 0, so its salt is 0; the other layouts get distinct nonzero salts.
    const uint32_t salt = static_cast<uint32_t>(layout) * 0x1000193u;
    for (uint32_t i = 0; i < bytes; ++i) out[i] = hash_byte(frame, i, salt);
    return out;
}

ClipLayout clip_layout_of(uint32_t host_fourcc) {
    if (host_fourcc == 0) return ClipLayout::RGB24;
    if (host_fourcc == FOURCC_YUY2) return ClipLayout::YUY2;
    if (host_fourcc == FOURCC_YC48) return ClipLayout::YC48;
    // unknown never returns, so no return statement follows.
    unknown("host layout for the four-character code", host_fourcc);
}

int32_t clip_pitch_unit(int32_t format) {
    return row_of(format).pitch_unit;
}

std::vector<uint8_t> clip_expected_slot(int32_t format, int32_t frame, int32_t width,
                                        int32_t height) {
    const FormatInfo& row = row_of(format);
    const ConverterFamily* family = converter_family(row.slot_conversion);
    if (family == nullptr)
        unknown("converter for the slot conversion", static_cast<int64_t>(row.slot_conversion));
    const std::vector<uint8_t> host =
        clip_host_frame(clip_layout_of(row.host_fourcc), frame, width, height);
    // No row padding: width 4 with a pitch unit of 3 gives a pitch of 12.
    const int32_t pitch = width * row.pitch_unit;
    std::vector<uint8_t> slot(
        frame_bytes_in_slot(row, static_cast<uint64_t>(pitch), static_cast<uint64_t>(height)));
    // The expected bytes come from the row's own plain converter, so a new table row is checked
    // without more code here.
    family->plain(slot.data(), host.data(), row.bytes_per_pixel, height, width, width, pitch);
    return slot;
}
