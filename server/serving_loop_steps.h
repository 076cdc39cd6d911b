// The steps serve_until_done repeats, for the loop and for tests that drive
// it a step at a time; the plug-in itself only runs the whole loop
// (serving_loop.h).
#pragma once

#include "serve_state.h"

// One pass of request service and read-ahead; sets *done when the run is over.
bool serve_pass(ServeState* state, bool* done);
// Serves the outstanding request, if any; false when the host delivered no frame.
bool serve_pending_request(ServeState* state);
