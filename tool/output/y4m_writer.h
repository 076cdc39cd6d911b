// Turns the frames a client delivers into YUV4MPEG2: the stream header and
// each frame's planes, as the format's row says (its Y4mMapping, colour tag
// and interlacing). The mappings, by the formats that name them today:
//
// yuy2: 8-bit 4:2:2 (C422), the packed pairs split into Y, U and V planes.
// yv12, yv12-interlaced: 8-bit 4:2:0 (C420mpeg2: the chroma comes from YUY2,
//   sited on the even columns, and lies between two rows), the slot's Y, V, U planes
//   written as Y, U, V.
// yc48: 16-bit 4:4:4 (C444p16), little-endian. Y 0..4096 maps to 4096..60160
//   and Cb, Cr -2048..2048 to 4096..61440 (the 8-bit limited ranges scaled by
//   256), clamped to 0..65535: a value the editor made from a source of 8, 10
//   or 12 bits as that source's code with zero low bits, any other as its
//   nearest 16-bit code (convert/y4m_rows_body.h). With a depth chosen
//   (Y4mTags::depth) the nearest codes of 10 bits (C444p10), 12 (C444p12) or
//   16 (C444p16), each in 16-bit little-endian samples.
// rgb24, rgb24-flipped: 8-bit 4:4:4 (C444) by the BT.601 (or, when asked,
//   BT.709) limited-range matrix in the usual 8-bit integer form. rgb24 rows
//   arrive bottom-up, as the editor keeps RGB, and are written top-down;
//   rgb24-flipped rows arrive top-down.
//
// Every mapping gives limited-range samples (the YUY2 and YV12 bytes the
// editor hands over are limited range already), and the stream says so with
// XCOLORRANGE=LIMITED, so that a reader need not guess. The interlacing tag
// is the format's own (It for yv12-interlaced, whose chroma is filtered per
// field, Ip for the rest) unless the user names the field order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_reader.h"
#include "y4m_tags.h"

#include "common/format_table.h"

class Y4mWriter {
  public:
    // `format` is a code of the format table.
    Y4mWriter(int32_t format, const ClipInfo& info, Y4mTags tags = {});
    // "YUV4MPEG2 W.. H.. F..:.. I. A1:1 C... XCOLORRANGE=LIMITED\n"
    std::string stream_header() const;
    // The colour-space tag: the format's, or the chosen depth's for yc48.
    std::string colour_tag() const;
    // The interlacing letter of the header: 'p', 't' or 'b'.
    char interlacing() const;
    // Bytes of one converted frame, without the "FRAME\n" line.
    size_t frame_size() const;
    // Converts one delivered frame (info.frame_bytes) into `out` (frame_size()).
    void convert(const uint8_t* frame, uint8_t* out) const;
    // Converts only the output rows first..end (end excluded) of the frame,
    // so that two threads can share a frame: for 4:2:0 formats `first` and
    // `end` are even or the frame's height.
    void convert_rows(const uint8_t* frame, uint8_t* out, size_t first, size_t end) const;
    // Where to split a frame between two threads: an even row near the middle.
    size_t split_row() const;
    size_t height() const { return static_cast<size_t>(info_.height); }

  private:
    const FormatInfo& format_;
    ClipInfo info_;
    Y4mTags tags_;
};

// What the writer makes of the formats whose rows name `mapping`, in words
// for the usage ("8-bit 4:2:2 (C422), ..."); empty for no mapping it knows.
const char* y4m_mapping_text(Y4mMapping mapping);
