// The input room of the `vesk` tool: the clips `vesk serve` exports, each a
// FrameSource that gives frames by number in the editor's three layouts. The
// built-in test pattern and YUV4MPEG2 files (header, frames, and their
// mapping from 8-bit and deeper samples) live here; nothing here knows of
// plug-ins or commands. A new input is a FrameSource in a file of its own,
// chosen in tool/commands/serve_source.cpp.
//
// Where `vesk serve` takes the clip it exports from: the built-in test pattern
// or a YUV4MPEG2 file. The host hands frames to the output plug-in in the
// three layouts an editor offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/format_table.h"

enum class HostLayout { RGB24, YUY2, YC48 };

// The largest width or height of a clip the tool serves, pattern or file.
constexpr int MAX_FRAME_SIDE = 65536;

// The fourcc that asks the host for a frame in `layout`: the second argument
// of func_get_video_ex.
constexpr uint32_t host_fourcc(HostLayout layout) {
    switch (layout) {
        case HostLayout::RGB24:
            return 0;
        case HostLayout::YUY2:
            return FOURCC_YUY2;
        case HostLayout::YC48:
            return FOURCC_YC48;
    }
    return 0;
}

constexpr HostLayout HOST_LAYOUTS[] = {HostLayout::RGB24, HostLayout::YUY2, HostLayout::YC48};

// Bytes of one pixel of a host frame in `layout`, as the format table has it.
constexpr int host_bytes_per_pixel(HostLayout layout) {
    return host_frame_bytes_per_pixel(host_fourcc(layout));
}

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int frame_count() const = 0;
    virtual int rate() const = 0;
    virtual int scale() const = 0;
    // Frame `frame` in `layout`, rows width * host_bytes_per_pixel(layout)
    // apart; null on failure. Valid until the next call.
    virtual const uint8_t* frame(int frame, HostLayout layout) = 0;
    // Why the last frame() failed, a line for the user; empty when there is
    // nothing to say beyond the failure.
    virtual std::string last_error() const { return {}; }
};
