// The frames of the scripted export, computed from the frame number alone so
// that the client process can recompute what the server must publish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The host's frame f in the asked layout (0 = RGB24, YUY2 or YC48).
std::vector<uint8_t> host_frame(int32_t frame, uint32_t host_fourcc, int32_t width, int32_t height);

// What the server's converters must leave in a slot for frame f, computed with
// the plain converters. `written` marks the bytes a converter writes; the
// others (row padding) carry no meaning.
struct ExpectedSlot {
    std::vector<uint8_t> bytes;
    std::vector<bool> written;
};
ExpectedSlot expected_slot(int32_t format, int32_t frame, int32_t width, int32_t height,
                           int32_t pitch, size_t frame_bytes);

// The first byte index where the slot differs from the expectation, or -1.
long first_difference(const ExpectedSlot& expected, const std::vector<uint8_t>& slot);
