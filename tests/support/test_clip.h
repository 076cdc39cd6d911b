// The clip the serve helper exports and the frames a client must then see:
// the host frames are a hash of the frame number and the byte position (so a
// wrong frame, row or plane shows), and each format's slot content is what
// the plain converter of its row of FORMAT_TABLE makes of them (the plain
// converters are checked against references of their own in tests/convert).
// A format code the table does not have ends the run.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/conversion_plan.h"

// Frames per second of the helper's clip (its scale is 1).
constexpr int32_t CLIP_FRAME_RATE = 30;

// The three layouts the helper's host hands the server.
enum class ClipLayout { RGB24, YUY2, YC48 };

// The layout the host hands out for a four-character code of the table
// (0 for RGB24); any other code ends the run.
ClipLayout clip_layout_of(uint32_t host_fourcc);

// Host frame `frame` in `layout`, rows width x bytes-a-pixel apart.
std::vector<uint8_t> clip_host_frame(ClipLayout layout, int32_t frame, int32_t width,
                                     int32_t height);

// The frame as a client of `format` receives it with no row alignment asked
// (pitch = width x the format's slot bytes per pixel): the bytes
// func_read_video or `vesk read --raw` deliver.
std::vector<uint8_t> clip_expected_slot(int32_t format, int32_t frame, int32_t width,
                                        int32_t height);

// Slot bytes per pixel of a format (1 for the YV12 luma plane).
int32_t clip_pitch_unit(int32_t format);
