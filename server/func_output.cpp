// The output entry: one serving run from opening to teardown.
#include "lifecycle.h"
#include "section_preparation.h"
#include "serving_loop.h"

namespace {

// Whatever way func_output is left, the run is torn down.
struct ServeStateGuard {
    ServeState* state;
    ~ServeStateGuard() { close_serving(state); }
};

// Waits turn after turn until a client connects or the wait is ended. The
// client's messages reach the window only while this thread retrieves
// messages: inside the host's func_is_abort and in WaitMessage. Until the
// frame area is prepared, each turn touches one step of it instead of
// sleeping; afterwards a waiting server wakes only for a message.
void wait_and_serve(ServeState* state) {
    bool launched = false;
    for (;;) {
        if (state->host->func_is_abort()) return;
        // The command starts once, after everything a client needs exists.
        if (state->settings->run_command != 0 && !launched) {
            launched = true;
            if (!launch_command(state->host->savefile)) return;
        }
        if (state->header->format != 0) {
            serve_until_done(state);
            return;
        }
        if (!prepare_section_step(state)) WaitMessage();
    }
}

}  // namespace

void init_serve_state(ServeState* state, OUTPUT_INFO* host, ServerSettings* settings) {
    *state = ServeState{};
    state->host = host;
    state->settings = settings;
    state->direction_counter = INITIAL_DIRECTION_COUNTER;
}

BOOL func_output(OUTPUT_INFO* host) {
    ServeState state;
    init_serve_state(&state, host, &server_settings());
    // No exception may reach the host; the guard has released the run by then.
    try {
        ServeStateGuard guard{&state};
        if (open_serving(&state)) wait_and_serve(&state);
    } catch (...) {
    }
    return TRUE;
}
