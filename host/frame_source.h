// Where `vesk serve` takes the clip it exports from: the built-in test pattern
// or a YUV4MPEG2 file. The host hands frames to the output plug-in in the
// three layouts an editor offers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class HostLayout { RGB24, YUY2, YC48 };

// The largest width or height of a clip the tool serves, pattern or file.
constexpr int MAX_FRAME_SIDE = 65536;

// Bytes of one pixel of a host frame in `layout`.
constexpr int host_bytes_per_pixel(HostLayout layout) {
    switch (layout) {
        case HostLayout::RGB24:
            return 3;
        case HostLayout::YUY2:
            return 2;
        case HostLayout::YC48:
            return 6;
    }
    return 0;
}

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int frame_count() const = 0;
    virtual int rate() const = 0;
    virtual int scale() const = 0;
    // Frame `frame` in `layout`, rows width * bytes-a-pixel apart (RGB24 3,
    // YUY2 2, YC48 6); null on failure. Valid until the next call.
    virtual const uint8_t* frame(int frame, HostLayout layout) = 0;
};
