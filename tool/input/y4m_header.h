// The stream header and frame headers of YUV4MPEG2, as `vesk serve --input`
// reads them: planar Y, U, V with 4:2:0, 4:2:2 or 4:4:4 chroma, 8 bits a
// sample or 10, 12 or 16 (C420p10 ...: two bytes a sample, little-endian).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class Y4mChroma { C420, C422, C444 };

struct Y4mHeader {
    int width = 0;
    int height = 0;
    int rate = 0;  // frame rate as rate / scale
    int scale = 0;
    Y4mChroma chroma = Y4mChroma::C420;  // the format's default when no C tag is given
    int depth = 8;                       // bits a sample: 8, 10, 12 or 16

    int chroma_width() const;
    int chroma_height() const;
    // Bytes of one sample: 1 for 8 bits, else 2.
    int sample_bytes() const;
    // Bytes of one frame: the Y plane, then U, then V.
    int64_t frame_bytes() const;
};

// Reads the stream header line from `in`. On failure returns false with one
// line for the user in `error`.
bool read_y4m_header(FILE* in, Y4mHeader& header, std::string& error);

enum class FrameHeaderResult { Frame, End, Error };

// Reads one "FRAME[ params]\n" line. End at a clean end of the stream before
// the line; Error (with `error`) for anything else that is not a frame header.
FrameHeaderResult read_y4m_frame_header(FILE* in, std::string& error);
