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

// Brings every page of the next `step_bytes` of the frame area into memory,
// from `prepared_offset` up to `section_size`: in one call where the system
// offers it, else by reading each byte it touches and writing it back;
// nothing in the section changes. True when it prepared anything, false once
// the whole frame area is prepared.
bool prepare_section_step(ServeState* state, uint32_t step_bytes = PREPARE_STEP_BYTES);
// Brings the part of a slot about to be written that the steps have not
// reached yet into memory in one call, instead of a fault at each of its
// pages. The steps go on from where they were: they find these pages present.
void prepare_slot(ServeState* state, const uint8_t* slot, uint64_t bytes);
