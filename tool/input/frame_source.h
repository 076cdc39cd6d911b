// The input room of the `vesk` tool: the clips `vesk serve` exports, each a
// FrameSource that gives frames by number in the editor's three layouts. The
// built-in test pattern and YUV4MPEG2 files (header, frames, and their
// mapping from 8-bit and deeper samples) live here; nothing here knows of
// plug-ins or commands. A new input is a FrameSource in a file of its own,
// chosen in tool/commands/serve_source.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "common/format_table.h"

// The frame layouts an editor hands its output plug-in, each asked for by a
// four-character code (the second argument of func_get_video_ex). Every
// source gives each of them; a new served format whose row asks for one of
// these needs nothing here (checked below for every row).
enum class HostLayout { RGB24, YUY2, YC48 };

// The largest width or height of a clip the tool serves, pattern or file.
constexpr int MAX_FRAME_SIDE = 65536;

constexpr HostLayout HOST_LAYOUTS[] = {HostLayout::RGB24, HostLayout::YUY2, HostLayout::YC48};

// The code that asks for each layout, by the layout's value.
constexpr uint32_t HOST_LAYOUT_FOURCCS[] = {0, FOURCC_YUY2, FOURCC_YC48};
static_assert(std::size(HOST_LAYOUT_FOURCCS) == std::size(HOST_LAYOUTS));

constexpr uint32_t host_fourcc(HostLayout layout) {
    return HOST_LAYOUT_FOURCCS[static_cast<size_t>(layout)];
}

// The layout `fourcc` asks for; null for a code no layout answers.
constexpr const HostLayout* host_layout_of(uint32_t fourcc) {
    for (const HostLayout& layout : HOST_LAYOUTS) {
        if (host_fourcc(layout) == fourcc) return &layout;
    }
    return nullptr;
}

// Bytes of one pixel of a host frame in `layout`, as the format table has it.
constexpr int host_bytes_per_pixel(HostLayout layout) {
    return host_frame_bytes_per_pixel(host_fourcc(layout));
}

// What a format's row asks of the host, the host has: every row's code is a
// layout's, and every layout is one a row asks for.
static_assert(std::all_of(std::begin(FORMAT_TABLE), std::end(FORMAT_TABLE),
                          [](const FormatInfo& row) {
                              return host_layout_of(row.host_fourcc) != nullptr;
                          }));
static_assert(std::all_of(std::begin(HOST_LAYOUTS), std::end(HOST_LAYOUTS),
                          [](HostLayout layout) { return host_bytes_per_pixel(layout) != 0; }));

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Whether the clip is known. A stream read by a thread of its own knows
    // its size, rate and frame count only once its header (without a frame
    // count, its whole stream) has come: until then (Opening) only state()
    // and last_error() may be asked. Failed: last_error() says why.
    enum class State { Opening, Open, Failed };
    virtual State state() const { return State::Open; }
    // Whether frame() gives frame `frame` without waiting for input: Ready,
    // Later (it is still to come), or Never (it cannot come; frame() fails
    // and says why). A source read in place is always Ready.
    enum class Arrival { Ready, Later, Never };
    virtual Arrival arrival(int) const { return Arrival::Ready; }
    // What a stream has kept so far in its temporary file: frames, and their
    // bytes. Asked while Opening too, to show how far a stream read to its
    // end before it is served has come; zero for a source read in place.
    struct Kept {
        long long frames = 0;
        long long bytes = 0;
    };
    virtual Kept kept() const { return {}; }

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
