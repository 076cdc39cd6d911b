// Where the samples of a YUV4MPEG2 clip's frames come from, by frame number:
// a regular file read in place, or a stream (a pipe, standard input) kept in
// a temporary file by a reading thread (y4m_stream_reader.h). No list of
// frames is kept: where a frame lies is computed from its number.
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

// Why frames of the header's size can never be served (one line), or empty.
std::string unservable_frame_size(const Y4mHeader& header);
