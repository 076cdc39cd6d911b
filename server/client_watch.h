// The connected client's liveness: a client that dies (killed, crashed)
// posts no disconnect, so without this the run would wait for it until the
// user aborts the export. The server makes a named mutex beside its event; a
// client that knows it takes it before it connects and holds it while
// connected. The system hands a dead owner's mutex to the next wait as
// abandoned, and a released one as free: either way the client is gone. A
// client that never takes it is served exactly as before.
#pragma once

#include "serve_state.h"

// Creates the mutex, unowned, under the section name and CLIENT_MUTEX_SUFFIX.
// Never fatal: without it (a name in use, no memory) the run is served
// without watching its client.
void create_client_mutex(ServeState* state, const char* section_name);

enum class ClientAtConnect {
    holding,  // a client holds the mutex: the one that connects
    silent,   // nobody holds it: a client that does not take it
    gone,     // its holder died before the connect was handled
};
// Looks at the mutex while the connect is handled, inside the client's send;
// an accepted connect of a client `holding` it sets `client_watched`.
ClientAtConnect client_at_connect(ServeState* state);

// Sleeps until a message arrives or the watched client goes, or `timeout_ms`
// passed (0: only looks); a client gone ends the run as its disconnect would.
// False when the wait failed.
bool wait_for_client(ServeState* state, DWORD timeout_ms = INFINITE);

// Releases the mutex if this thread took it and closes it; idempotent.
void close_client_mutex(ServeState* state);
