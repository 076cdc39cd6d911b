// The user's interrupt (Ctrl+C; see host_platform.h) as the user's abort: it
// is recorded and a message is posted to a window of the serving thread, so a
// thread asleep in WaitMessage wakes up and asks func_is_abort.
#pragma once

#include "win32.h"

// Creates the wake-up window on the calling thread and installs the handlers.
// With `every_interrupt` a later interrupt is taken too (and changes
// nothing): a serve whose thread always answers ends its own way, tearing
// down, however often the user interrupts. Without it a later interrupt gets
// the platform's default handling (see host_platform.h). False when the
// window or the watcher cannot be made.
bool install_abort_signals(bool every_interrupt = false);
// Restores the default handlers, stops the watcher and destroys the window.
void remove_abort_signals();
// True once the user has interrupted.
bool abort_requested();
// Wakes the serving thread from WaitMessage, from any thread, as an
// interrupt does; nothing when the window is not there.
void wake_serving_thread();
// The same for news of the input (a frame arrived), which may come far more
// often than the serving thread looks: one wake-up is posted until the
// serving thread calls input_news_taken(). It must do so after it has taken
// its messages and before it looks at the input: news whose wake-up was left
// out (one was still posted) came before that call, so the look sees it; news
// after it posts again. Taken before the messages, a wake-up consumed with
// them would leave the flag set, and later news would wake nobody.
void wake_for_input_news();
void input_news_taken();
