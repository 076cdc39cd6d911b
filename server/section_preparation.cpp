// The first write to a fresh page of the section costs a page fault in the
// kernel (microseconds on a virtual machine); made while the server waits,
// it is not paid by the client's first frames. The server is the only writer
// of the frame area (the client reads slots and counters only), so writing
// a byte back as it was read changes nothing a client sees, also once it is
// connected.
#include "section_preparation.h"

bool prepare_section_step(ServeState* state, uint32_t step_bytes) {
    if (state->view == nullptr || state->prepared_offset >= state->section_size) return false;
    const uint32_t end = state->section_size - state->prepared_offset > step_bytes
                             ? state->prepared_offset + step_bytes
                             : state->section_size;
    // A write makes the memory really there; writing back what was read keeps
    // every byte as it was, the header's fields included should a step reach them.
    volatile uint8_t* const view = state->view;
    // In 64 bits: the page after the last one of a section of nearly 4 GiB
    // starts at 4 GiB, which a 32-bit offset would wrap to 0, and the walk
    // would never end.
    uint64_t offset = state->prepared_offset;
    while (offset < end) {
        view[offset] = view[offset];
        offset = (offset / PREPARE_PAGE_BYTES + 1) * PREPARE_PAGE_BYTES;
    }
    state->prepared_offset = end;
    return true;
}
