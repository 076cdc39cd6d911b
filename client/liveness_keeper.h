// Holds the server's client mutex for a client handle, on a thread that the
// handle owns.
//
// A mutex belongs to the thread that took it and is abandoned when that thread
// ends. Hosts open a clip on one thread (often a loader thread that ends soon
// after), read on others and close on yet another; a mutex taken on the
// opening thread would be abandoned with it, and the server would take the
// reader for dead while it still reads. The keeper's own thread takes the
// mutex, holds it for as long as the handle lives, and releases it when the
// handle closes, whatever thread opens, reads or closes. If the process dies,
// the thread dies with it and the mutex is abandoned: the server sees that.
#pragma once

#include "win32.h"

struct LivenessKeeper {
    HANDLE mutex;        // the server's client mutex; null when there is none to hold
    HANDLE thread;       // the thread that holds it; null when none was started
    HANDLE answered;     // manual-reset: the thread has tried to take the mutex
    HANDLE let_go;       // manual-reset: set by the close, the thread releases and ends
    volatile LONG held;  // 1 once the thread owns the mutex
};

enum class LivenessTake {
    held,  // the keeper's thread owns the mutex
    none,  // the server has no client mutex (or it could not be held): served without it
    busy,  // another client holds it: it is connecting or connected
};

// Opens the client mutex of `section_name` and takes it on the keeper's own
// thread. The keeper must be zero-filled; keeper_let_go releases whatever
// this acquired, whatever it answered.
LivenessTake keeper_take(LivenessKeeper* keeper, const char* section_name);

// Releases the mutex on the keeper's thread, waits for the thread to end and
// closes everything; idempotent, and callable from any thread.
void keeper_let_go(LivenessKeeper* keeper);
