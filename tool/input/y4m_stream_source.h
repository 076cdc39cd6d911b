// The parts of a YUV4MPEG2 source the stream and file sources share, for
// y4m_source.cpp and y4m_stream_source.cpp only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frame_source.h"
#include "y4m_frames.h"
#include "y4m_header.h"

// The frames of `frames` in the host layouts; `label` names the input in
// errors. Null when there is no memory for it.
std::unique_ptr<FrameSource> make_y4m_source(std::unique_ptr<Y4mFrames> frames,
                                             const Y4mHeader& header, std::string label);

// A stream that cannot seek, read by a thread of its own from its stream
// header on (see y4m_stream_reader.h); `count` as open_y4m_stream takes it.
// The source is Opening until the header has come; `notice` is called on the
// reading thread whenever state() or arrival() may have changed. With
// `wait` it is returned only once it is open. Null with one line in `error`
// when no thread can be started or, with `wait`, when the stream failed.
std::unique_ptr<FrameSource> start_y4m_stream(FILE* stream, bool close_stream,
                                              const std::string& label, int count,
                                              std::function<void()> notice, bool wait,
                                              std::string& error);
