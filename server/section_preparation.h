// Bringing the section's frame area into memory while the server waits for
// its client, and between the client's requests for what is left when the
// client came early, so that the first lap over the slots does not pay for
// it.
#pragma once

#include "serve_state.h"

// The most one step touches: a connect that arrives meanwhile waits for at
// most this many bytes' first touch.
constexpr uint32_t PREPARE_STEP_BYTES = 1u << 20;
// The step once a client is served: a request that arrives meanwhile waits
// for at most this many bytes' first touch (64 pages).
constexpr uint32_t SERVING_PREPARE_STEP_BYTES = 1u << 18;
// One byte per page is enough to make the page present; 4096 is the smallest
// page of every system the plug-in runs on.
constexpr uint32_t PREPARE_PAGE_BYTES = 4096;

// Touches every page of the next `step_bytes` of the frame area, from
// `prepared_offset` up to `section_size`, by reading each byte it touches and
// writing it back; nothing in the section changes. True when it touched
// anything, false once the whole frame area is prepared.
bool prepare_section_step(ServeState* state, uint32_t step_bytes = PREPARE_STEP_BYTES);
