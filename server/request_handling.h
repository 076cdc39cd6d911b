// What the server does with its client's messages. No handler waits, locks
// or calls the host.
#pragma once

#include "serve_state.h"

// Format code when the client is accepted, 0 when refused.
LRESULT handle_connect(ServeState* state, int32_t format, int32_t alignment);
// Offset of the frame's slot, or 0 when no client is connected.
LRESULT handle_request(ServeState* state, LPARAM frame);
// WM_SRV_POSITION: records the position; -1.
LRESULT handle_position(ServeState* state, LPARAM frame);
// WM_SRV_DISCONNECT: the client has left; 0.
LRESULT handle_disconnect(ServeState* state);
// WM_SRV_WATCH: the connected client holds the client mutex; 0.
LRESULT handle_watch(ServeState* state);
