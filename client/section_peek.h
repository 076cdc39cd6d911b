// A look at a serving run without connecting to it: the section is opened by
// the path's file name for reading only, its header copied and checked, and
// everything closed again. No message is sent and nothing in the section is
// written, so the server and its client (if any) never notice.
#pragma once

#include <cstdint>

#include "client_handle.h"
#include "header_arrival.h"

enum class ServingState {
    Waiting,  // the server waits for a client
    Serving,  // a client is connected; `header.format` is its format
    Ended,    // the run is over (its window is gone); a client still holds the section
};

struct SectionPeek {
    // None, NoServingRun, NotAVeskSection or NotAServingRun (a damaged header).
    ClientOpenError error = ClientOpenError::None;
    ServingState state = ServingState::Waiting;
    SectionHeader header{};    // the copy that was checked, when `error` is None
    uint64_t mapped_size = 0;  // bytes of the section as mapped
};

// Looks at the serving run `path` names. A header still being prepared is
// waited for at most `wait_ms` (0: looked at once, and then BeingPrepared
// reads as NoServingRun: nothing to connect to yet).
SectionPeek peek_section(LPCSTR path, DWORD wait_ms);
