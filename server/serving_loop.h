// Keeps the slots supplied with frames until the client leaves, the user
// aborts or the host fails to deliver a frame.
#pragma once

#include "serve_state.h"

// True when the run ended normally (abort or disconnect); false when the host
// delivered no frame or WaitMessage failed.
bool serve_until_done(ServeState* state);
