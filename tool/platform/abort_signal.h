// The user's interrupt (Ctrl+C; see host_platform.h) as the user's abort: it
// is recorded and a message is posted to a window of the serving thread, so a
// thread asleep in WaitMessage wakes up and asks func_is_abort.
#pragma once

#include "win32.h"

// Creates the wake-up window on the calling thread and installs the handlers.
// False when the window or the watcher cannot be made.
bool install_abort_signals();
// Restores the default handlers, stops the watcher and destroys the window.
void remove_abort_signals();
// True once the user has interrupted.
bool abort_requested();
