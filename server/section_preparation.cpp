// The first write to a fresh page of the section costs a page fault in the
// kernel (microseconds on a virtual machine, more under load). The server
// asks the system to bring each stretch in with one call, which costs a
// fraction of a fault a page, and touches the pages itself where the system
// cannot (a hint not taken costs nothing else). The server is the only writer
// of the frame area (the client reads slots and counters only), so writing a
// byte back as it was read changes nothing a client sees, also once it is
// connected.
#include "section_preparation.h"

#include "vesk_win32_ext.h"

namespace {

// A write makes the memory really there; writing back what was read keeps
// every byte as it was, the header's fields included should a step reach them.
void touch_pages(ServeState* state, uint64_t from, uint64_t to) {
    volatile uint8_t* const view = state->view;
    // In 64 bits: the page after the last one of a section of nearly 4 GiB
    // starts at 4 GiB, which a 32-bit offset would wrap to 0, and the walk
    // would never end.
    uint64_t offset = from;
    while (offset < to) {
        view[offset] = view[offset];
        offset = (offset / PREPARE_PAGE_BYTES + 1) * PREPARE_PAGE_BYTES;
    }
}

void bring_in(ServeState* state, uint64_t from, uint64_t to) {
    WIN32_MEMORY_RANGE_ENTRY range;
    range.VirtualAddress = state->view + from;
    range.NumberOfBytes = static_cast<SIZE_T>(to - from);
    if (!vesk_prefetch_virtual_memory(1, &range)) touch_pages(state, from, to);
}

}  // namespace

bool prepare_section_step(ServeState* state, uint32_t step_bytes) {
    if (state->view == nullptr || state->prepared_offset >= state->section_size) return false;
    const uint32_t end = state->section_size - state->prepared_offset > step_bytes
                             ? state->prepared_offset + step_bytes
                             : state->section_size;
    bring_in(state, state->prepared_offset, end);
    state->prepared_offset = end;
    return true;
}

void prepare_slot(ServeState* state, const uint8_t* slot, uint64_t bytes) {
    if (state->view == nullptr || slot < state->view) return;
    const uint64_t start = static_cast<uint64_t>(slot - state->view);
    const uint64_t end = start + bytes < state->section_size ? start + bytes : state->section_size;
    const uint64_t from = start > state->prepared_offset ? start : state->prepared_offset;
    if (from < end) bring_in(state, from, end);
}
