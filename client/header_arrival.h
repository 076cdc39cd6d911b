// A section can be opened by its name from the moment its server creates it,
// before the server has written its header. What a client finds there is one
// of three things: a whole header of a serving run, a header still being
// prepared, or something else under the same name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/section_layout.h"

enum class HeaderArrival {
    Whole,          // version 2 and everything behind it written
    BeingPrepared,  // no client yet, and the header not yet whole
    Foreign,        // not a serving run's header: another version, or too small
};

// How long a client waits for a header being prepared. A server writes it
// within microseconds of creating the section (the event and the window are
// made in between); this bounds the wait for one that died or stalled there
// (a server that vanished at that point leaves nothing else to notice), and
// for a foreign section whose first bytes happen to be zero.
constexpr DWORD HEADER_ARRIVAL_WAIT_MS = 2000;

// What the header at `view` (`mapped_size` bytes) shows now. Being prepared:
// format 0 and either version 0 (this system's server writes the version
// last) or version 2 without a window yet (a server that writes the version
// first and the window last, as the published order has it).
HeaderArrival header_arrival(const uint8_t* view, size_t mapped_size);

// Polls header_arrival with short sleeps while the header is being prepared,
// for at most `wait_ms`; what it showed last (BeingPrepared when the time ran
// out).
HeaderArrival wait_for_header(const uint8_t* view, size_t mapped_size,
                              DWORD wait_ms = HEADER_ARRIVAL_WAIT_MS);
