#include "client_watch.h"

#include <cstring>

namespace {

// Takes the mutex if nobody holds it; the server then holds it until the
// teardown or until it lets it go again.
DWORD take_without_waiting(ServeState* state) {
    const DWORD result = WaitForSingleObject(state->client_mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) state->client_mutex_owned = true;
    return result;
}

void let_go(ServeState* state) {
    if (state->client_mutex_owned) ReleaseMutex(state->client_mutex);
    state->client_mutex_owned = false;
}

// The run ends as on a disconnect, and the mutex stays taken until the
// teardown, so the wait never reports it again.
void client_gone(ServeState* state) {
    state->client_watched = false;
    state->position = -1;
}

}  // namespace

void create_client_mutex(ServeState* state, const char* section_name) {
    char name[CLIENT_MUTEX_NAME_CAPACITY];
    if (!client_mutex_name(section_name, name)) return;
    state->client_mutex = CreateMutexA(nullptr, FALSE, name);
    // One that exists already is not this run's: a client of an earlier run
    // may hold it, and its release would read as this run's client leaving.
    if (state->client_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(state->client_mutex);
        state->client_mutex = nullptr;
    }
}

bool client_died_before_connect(ServeState* state) {
    if (state->client_mutex == nullptr) return false;
    const DWORD result = take_without_waiting(state);
    // Taken here only to look: free again for the next client.
    let_go(state);
    return result == WAIT_ABANDONED;
}

void watch_client(ServeState* state) {
    if (state->client_mutex == nullptr || state->client_watched) return;
    switch (take_without_waiting(state)) {
        case WAIT_TIMEOUT:
            state->client_watched = true;
            return;
        case WAIT_ABANDONED:
            client_gone(state);
            return;
        default:
            let_go(state);
            return;
    }
}

bool wait_for_client(ServeState* state, DWORD timeout_ms) {
    // Messages are dispatched by the next pass (func_is_abort), not here.
    if (!state->client_watched) return timeout_ms == 0 || WaitMessage() != FALSE;
    const DWORD result =
        MsgWaitForMultipleObjects(1, &state->client_mutex, FALSE, timeout_ms, QS_ALLINPUT);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) {
        // Released after a disconnect, or abandoned by a client that died.
        state->client_mutex_owned = true;
        client_gone(state);
        return true;
    }
    return result != WAIT_FAILED;
}

void close_client_mutex(ServeState* state) {
    if (state->client_mutex == nullptr) return;
    let_go(state);
    CloseHandle(state->client_mutex);
    state->client_mutex = nullptr;
    state->client_watched = false;
}
