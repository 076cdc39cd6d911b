// One conversion into a slot, split into bands of rows that can be made at
// the same time on different threads; together the bands write exactly the
// bytes the whole-frame converter writes.
#pragma once

#include <cstdint>

#include "conversion_plan.h"

// Most bands a frame is split into: past four, the threads wait for memory
// rather than for each other's rows.
constexpr int32_t MAX_CONVERSION_BANDS = 4;
// Frames below this many pixels are converted whole by one thread: the wake
// of a helper costs more than its share of a small frame (1080p stays whole).
constexpr int64_t BAND_MIN_PIXELS = 2 * 1024 * 1024;

// How many bands the plan's frames are split into, given the processors the
// process may run on: 1 (no helper thread) for a small frame or one
// processor, else as many as there are processors, at most MAX_CONVERSION_BANDS.
int32_t conversion_band_count(const ConversionPlan& plan, uint32_t processors);

// Writes band `band` of `band_count` of the frame: its share of the slot rows
// (for the YV12 kinds, of the row pairs) with the converter the plan chose
// for a frame of this alignment.
void convert_band(const ConversionPlan& plan, uint8_t* destination, const uint8_t* source,
                  bool aligned, int32_t band, int32_t band_count);
