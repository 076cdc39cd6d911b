// Whether a YC48 frame is 4:2:2 at heart: `vesk read --chroma 422` writes
// only the even pixels' chroma, which loses nothing only where each odd pixel
// repeats its left neighbour's Cb and Cr, as the editor's YC48 does for a
// 4:2:2 source it widened by repeating. Frames made otherwise (a 4:4:4
// source, interpolated chroma, the editor's own filters) are refused rather
// than thinned.
#pragma once

#include <cstdint>
#include <string>

#include "frame_reader.h"

// Empty when every odd pixel of the YC48 frame (rows info.pitch bytes apart)
// has the Cb and Cr of the pixel to its left; else where the first that does
// not is, for the user ("pixel 7 of row 3").
std::string first_unpaired_chroma(const uint8_t* frame, const ClipInfo& info);
