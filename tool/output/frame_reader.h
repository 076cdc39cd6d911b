// Where `vesk read` gets its frames: the interface the output pipeline takes
// them from. The stand-in editor makes the two readers (a client plug-in
// loaded like an editor loads it, or the tool's own client of the protocol;
// tool/editor/frame_readers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
    // Whether lend() works: a reader that sees the frames where they lie can
    // let the caller read them there and spare the copy.
    virtual bool lends_frames() const { return false; }
    // Lets `use` read frame `frame` (info().frame_bytes) where it lies. `use`
    // only reads, and may run a second time when what it read the first time
    // was overwritten meanwhile; false on failure, and then what `use` made
    // is not to be used.
    virtual bool lend(int32_t /*frame*/, const std::function<void(const uint8_t*)>& /*use*/) {
        return false;
    }
};
