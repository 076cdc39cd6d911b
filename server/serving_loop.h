// Keeps the slots supplied with frames until the client leaves, the user
// aborts or the host fails to deliver a frame.
#pragma once

#include "serve_state.h"

// True when the run ended normally (abort or disconnect); false when the host
// delivered no frame or WaitMessage failed.
bool serve_until_done(ServeState* state);
// One pass of request service and read-ahead; sets *done when the run is over.
bool serve_pass(ServeState* state, bool* done);
// Serves the outstanding request, if any; false when the host delivered no frame.
bool serve_pending_request(ServeState* state);
