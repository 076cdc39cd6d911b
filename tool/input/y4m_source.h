// A YUV4MPEG2 clip as the frame source of `vesk serve --input`.
//
// Accepted: planar 4:2:0 (any siting tag), 4:2:2 and 4:4:4 of 8 bits, and
// of 10, 12 and 16 bits (C420p10 ...; see y4m_deep_conversion.h), taken as
// BT.601 limited range. Any frame can be served again and in any order. A
// regular file is checked at open and read in place. A stream that cannot
// seek (standard input, a pipe) is read by a thread of its own as its frames
// come: with a frame count the clip is served as soon as its header is
// read; without one it is read to its end first and its frames counted.
// Frames read from a stream are kept in an unnamed temporary file for the
// frames asked for again (see y4m_stream_reader.h).
//
// The three host layouts of an 8-bit clip (rows top first unless said
// otherwise):
//   - YUY2: bytes Y0 U Y1 V for each pair of pixels. A 4:2:2 source is served
//     byte for byte. 4:2:0 repeats each chroma row for the two luma rows it
//     covers; 4:4:4 takes the rounded mean of the pair's two chroma samples.
//     An odd width ends each row with one Y and one U, as the test pattern does.
//   - YC48: int16 Y, Cb, Cr a pixel, Y = (Y8 - 16) x 4096 / 219 and
//     C = (C8 - 128) x 4096 / 224, rounded; each pixel takes the chroma sample
//     that covers it (4:4:4 its own).
//   - RGB24: the YC48 pixel through the test pattern's BT.601 conversion
//     (yc48_to_rgb), a DIB as the editor gives it: bottom row first, B, G, R.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "frame_source.h"

// Opens `path`, or standard input for "-". On failure returns null with one
// line for the user in `error`, naming the input. A `frame_count` of 0 or
// more serves that many frames (of a file at most as many as it has), and
// lets a stream be served before its frames arrive.
//
// A stream that cannot seek is read by a thread of its own. Without a
// `notice` the call returns once its header (without a frame count, the
// whole stream) has come, and frame() waits for a frame still to come. With
// one it returns at once with a source that is Opening, and calls `notice`
// on the reading thread whenever state() or arrival() may have changed: a
// caller that must go on answering something else waits for both.
std::unique_ptr<FrameSource> open_y4m_source(const std::string& path, std::string& error,
                                             int frame_count = -1,
                                             std::function<void()> notice = {});

// Reads a stream that is already open; `label` names it in errors. The
// source takes `stream` over and closes it when `close_stream` is set.
std::unique_ptr<FrameSource> open_y4m_stream(FILE* stream, bool close_stream,
                                             const std::string& label, std::string& error,
                                             int frame_count = -1,
                                             std::function<void()> notice = {});
