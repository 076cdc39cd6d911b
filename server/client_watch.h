// The connected client's liveness: a client that dies (killed, crashed)
// posts no disconnect, so without this the run would wait for it until the
// user aborts the export. The server makes a named mutex beside its event; a
// client that knows it takes it before it connects, holds it while connected
// and, once its connect was accepted, says so with WM_SRV_WATCH. Only from
// then on is the mutex watched: at the connect itself its holder may be
// another client that is only probing (and will be refused), not the one
// that connects. The system hands a dead owner's mutex to the next wait as
// abandoned, and a released one as free: either way the client is gone. A
// client that never takes it is served exactly as before.
#pragma once

#include "serve_state.h"

// Creates the mutex, unowned, under the section name and CLIENT_MUTEX_SUFFIX.
// Never fatal: without it (a name in use, no memory) the run is served
// without watching its client.
void create_client_mutex(ServeState* state, const char* section_name);

// Looks at the mutex while the connect is handled, inside the client's send:
// true when its holder died (abandoned it) before the connect was handled,
// most likely the client whose connect this is, which is then not waited for.
// The mutex is left free for the next client.
bool client_died_before_connect(ServeState* state);

// WM_SRV_WATCH from the connected client: watches the mutex it holds from now
// on (sets `client_watched`). Found abandoned, the client died since its
// connect and the run ends; found free, it has let go as it closed, and its
// disconnect follows.
void watch_client(ServeState* state);

// Sleeps until a message arrives or the watched client goes, or `timeout_ms`
// passed (0: only looks); a client gone ends the run as its disconnect would.
// False when the wait failed.
bool wait_for_client(ServeState* state, DWORD timeout_ms = INFINITE);

// Releases the mutex if this thread took it and closes it; idempotent.
void close_client_mutex(ServeState* state);
