// Waiting on the layer's objects: events now, other kinds may join.
#pragma once

#include "handle_table.h"

namespace vesk::win32 {

// Waits for an event object; WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD wait_for_event(KernelObject* event, DWORD milliseconds);

}  // namespace vesk::win32
