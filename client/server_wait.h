// The client's wait for the server's answer to a request.
#pragma once

#include "win32.h"

// Waits for the server to set `event`, at most `timeout_ms`, and looks
// between short slices of the wait whether `server_window` still exists, so a
// server that vanished (killed, crashed) ends the wait at once rather than at
// the time-out. WAIT_OBJECT_0 when the event was set; otherwise the wait
// failed (time-out, vanished server or a failed wait).
DWORD wait_for_server(HANDLE event, HWND server_window, DWORD timeout_ms);
