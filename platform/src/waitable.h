// The kinds of object WaitForSingleObject can wait for.
#pragma once

#include "handle_table.h"

#include <cstdint>

namespace vesk::win32 {

// Monotonic time in nanoseconds, the clock every wait's deadline is counted
// on; the clock is shared by every process.
int64_t monotonic_ns();

// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD wait_for_event(KernelObject* event, DWORD milliseconds);
DWORD wait_for_process(KernelObject* process, DWORD milliseconds);
// WAIT_OBJECT_0 once the thread has ended and is gone from the system.
DWORD wait_for_thread(KernelObject* thread, DWORD milliseconds);
// Also WAIT_ABANDONED: the owner died, and the caller owns the mutex now.
DWORD wait_for_mutex(KernelObject* mutex, DWORD milliseconds);

}  // namespace vesk::win32
