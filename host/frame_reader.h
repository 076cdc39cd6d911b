// Where `vesk read` gets its frames: a client plug-in loaded like an editor
// loads it, or the tool's own client of the protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "read_options.h"

struct ClipInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;  // bytes between slot rows (luma rows for the YV12 kinds)
    int32_t frame_count = 0;
    int32_t rate = 0;
    int32_t scale = 0;
    uint32_t frame_bytes = 0;  // bytes one read delivers
};

class FrameReader {
  public:
    virtual ~FrameReader() = default;
    // Opens the clip; on failure `error` holds one line for the user.
    virtual bool open(const std::string& path, std::string& error) = 0;
    virtual const ClipInfo& info() const = 0;
    // Copies frame `frame` into `buffer` (info().frame_bytes long); false on failure.
    virtual bool read(int32_t frame, uint8_t* buffer) = 0;
};

// A reader for `options.format`: the plug-in for YUY2 and YC48 (loaded from
// options.plugin_directory), the protocol client for the others.
std::unique_ptr<FrameReader> make_frame_reader(const ReadOptions& options);
