// Where the samples of a YUV4MPEG2 clip's frames come from, by frame number:
// a regular file read in place, or a stream (a pipe, standard input) read as
// frames are asked for and kept in a temporary file for random access. No
// list of frames is kept: where a frame lies is computed from its number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "y4m_header.h"

class Y4mFrames {
  public:
    virtual ~Y4mFrames() = default;
    // The number of frames served.
    virtual int count() const = 0;
    // Reads the planes of frame `frame` into `planes`, which is made
    // header.frame_bytes() long; false with one line in `error` naming the
    // frame.
    virtual bool read(int frame, std::vector<uint8_t>& planes, std::string& error) = 0;
};

// A regular file whose stream header has been read from `file` (positioned
// just after it). Every frame header is checked now, so a truncated or
// malformed file is refused at open; at most `limit` frames are served
// (negative: all). Takes `file` over.
std::unique_ptr<Y4mFrames> open_file_frames(FILE* file, const Y4mHeader& header, int limit,
                                            std::string& error);

// A stream that cannot seek, positioned after its stream header. With a
// `count` of 0 or more the clip has that many frames and nothing more is read
// now: frames are read when asked for (a frame past the end of the stream
// fails then). With a negative count the whole stream is read now and its
// frames counted. Closes `stream` at the end when `close_stream` is set.
std::unique_ptr<Y4mFrames> open_stream_frames(FILE* stream, bool close_stream,
                                              const Y4mHeader& header, int count,
                                              std::string& error);
