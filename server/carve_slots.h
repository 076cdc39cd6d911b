// Dividing the serving section into slots once a client's format is agreed.
#pragma once

#include <cstdint>

#include "serve_state.h"

// Divides the section into slots for the agreed format, links them into the
// ring and makes the conversion plan with the converters `settings` allow.
// False, with nothing changed, when the section cannot hold the layout.
bool carve_slots(ServeState* state, int32_t format, int32_t pitch, const ServerSettings& settings);
