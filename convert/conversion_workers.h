// Helper threads that convert bands of a large frame beside the thread that
// asks for the frame. They only convert: the asking thread hands out each
// frame's bands, converts the first one itself, and returns once every band
// is written, so nothing else of the caller's (its messages, its state)
// is ever touched by a helper.
#pragma once

#include <cstdint>

#include "band_conversion.h"
#include "win32.h"

struct ConversionWorkers;

// One helper: its thread and the two events it is driven by.
struct ConversionWorker {
    ConversionWorkers* crew;  // the crew it belongs to
    int32_t band;             // the band it converts: 1 to band_count - 1
    HANDLE thread;            // null once released
    HANDLE start;             // auto-reset: a frame's band is ready for it
    HANDLE done;              // auto-reset: its band is written
    bool gone;                // its thread ended unasked: its band is made by the caller
};

// Zero-filled before the first start; one per serving run, released by
// stop_conversion_workers.
struct ConversionWorkers {
    int32_t band_count;  // bands per frame: helpers + 1; 0 or 1 = the caller converts alone
    ConversionWorker helpers[MAX_CONVERSION_BANDS - 1];
    // The frame of the moment, written before the start events are set.
    const ConversionPlan* plan;
    uint8_t* destination;
    const uint8_t* source;
    bool aligned;
    volatile LONG stopping;  // set once by the teardown; the helpers then end
};

// Starts band_count - 1 helpers (at most MAX_CONVERSION_BANDS - 1). When a
// thread or event cannot be made, the crew keeps the helpers it has; false
// then, and the frames are split among fewer bands (or none).
bool start_conversion_workers(ConversionWorkers* crew, int32_t band_count);
// Converts one frame with the crew: the caller's band here, the others on the
// helpers, and returns when all are written. With no helper, the whole frame
// is converted here.
void convert_with_workers(ConversionWorkers* crew, const ConversionPlan& plan, uint8_t* destination,
                          const uint8_t* source, bool aligned);
// Ends the helpers and releases their threads and events; a second call, or a
// call on a crew that never started, does nothing. True when every helper
// ended within its bound; false leaves the crew's memory to the helpers that
// did not (the caller must then not free it).
bool stop_conversion_workers(ConversionWorkers* crew);
