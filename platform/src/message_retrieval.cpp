// Message retrieval: PeekMessageA, GetMessageA, WaitMessage and dispatch, and
// the pump that modal loops run.
#include <cerrno>

#include "message_wire.h"

namespace vesk::win32 {
namespace {

HWND const THREAD_MESSAGES_ONLY = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool valid_filter(HWND filter) {
    return filter == nullptr || filter == THREAD_MESSAGES_ONLY || own_window(filter) != nullptr;
}

bool matches(const MSG& message, HWND filter, UINT first, UINT last) {
    if (filter == THREAD_MESSAGES_ONLY) {
        if (message.hwnd != nullptr) return false;
    } else if (filter != nullptr && message.hwnd != filter) {
        return false;
    }
    if (first == 0 && last == 0) return true;
    return message.message >= first && message.message <= last;
}

// Sleeps until one of the thread's endpoints has something or the deadline
// (monotonic ns, 0 for none) passes; the readiness found is kept for the next
// retrieval. Listeners that rest after a failed accept are watched again when
// their rest ends, without returning to the caller. With `signals_end_wait`,
// a signal caught by this thread ends the sleep too (answering false), so a
// host whose handler only sets a flag sees it at its next turn.
bool wait_on_endpoints(ThreadState& thread, int64_t deadline, bool signals_end_wait = false) {
    for (;;) {
        int64_t resume = next_endpoint_change(thread);
        if (thread.poll_set_dirty) rebuild_poll_set(thread);
        int64_t until = deadline;
        if (resume != 0 && (until == 0 || resume < until)) until = resume;
        int wait_ms = -1;
        if (until != 0) {
            int64_t left = until - monotonic_ns();
            wait_ms = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        }
        int ready = poll(thread.poll_set.data(), thread.poll_set.size(), wait_ms);
        if (ready > 0) {
            thread.readiness_valid = true;
            return true;
        }
        if (ready < 0 && (errno != EINTR || signals_end_wait)) return false;
        if (deadline != 0 && monotonic_ns() >= deadline) return false;
    }
}

int64_t deadline_after(DWORD timeout_ms) {
    return timeout_ms == INFINITE ? 0 : monotonic_ns() + int64_t{timeout_ms} * 1000000;
}

}  // namespace

bool pump_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        DispatchMessageA(&message);
    }
    return true;
}

// Readiness alone is not a message: a process that probes whether a window
// lives connects and hangs up, and a peer may close a cached connection. Those
// are taken in here, so the caller wakes only for a post or a send.
bool wait_for_message(DWORD timeout_ms) {
    ThreadState& thread = current_thread();
    const int64_t deadline = deadline_after(timeout_ms);
    for (;;) {
        if (thread.fresh_post || !thread.sends.empty()) {
            thread.fresh_post = false;
            return true;
        }
        if (!wait_on_endpoints(thread, deadline, true)) return false;
        drain_endpoints(thread, true);
    }
}

void enter_modal_loop() {
    ++current_thread().modal_depth;
}
void leave_modal_loop() {
    --current_thread().modal_depth;
}
bool in_modal_loop() {
    return current_thread().modal_depth > 0;
}

}  // namespace vesk::win32

using namespace vesk::win32;

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (message == nullptr || !valid_filter(window)) {
        SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    ThreadState& thread = current_thread();
    drain_endpoints(thread, thread.readiness_valid);
    dispatch_pending_sends(thread);
    thread.fresh_post = false;
    for (auto it = thread.posted.begin(); it != thread.posted.end(); ++it) {
        if (!matches(*it, window, filterMin, filterMax)) continue;
        *message = *it;
        if (removeMessage & PM_REMOVE) thread.posted.erase(it);
        return TRUE;
    }
    if (!thread.quit_pending) return FALSE;
    // WM_QUIT comes after every other message and ignores the filters.
    *message =
        MSG{nullptr, WM_QUIT, static_cast<WPARAM>(thread.quit_code), 0, GetTickCount(), {0, 0}};
    if (removeMessage & PM_REMOVE) thread.quit_pending = false;
    return TRUE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr || !valid_filter(window)) {
        SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    ThreadState& thread = current_thread();
    for (;;) {
        if (PeekMessageA(message, window, filterMin, filterMax, PM_REMOVE))
            return message->message != WM_QUIT ? TRUE : FALSE;
        if (window != nullptr && window != THREAD_MESSAGES_ONLY && own_window(window) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // destroyed by a message it handled
            return -1;
        }
        wait_on_endpoints(thread, 0);
    }
}

BOOL WaitMessage(void) {
    wait_for_message(INFINITE);
    return TRUE;
}

// The objects are looked at between slices of waiting for input, not waited
// for together with it: an object's signal is seen within one slice, and a
// waiting thread costs a look per slice. A mutex taken here is owned as after
// WaitForSingleObject.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    constexpr DWORD OBJECT_LOOK_SLICE_MS = 10;
    if (waitAll || count >= MAXIMUM_WAIT_OBJECTS || (count != 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const int64_t deadline = deadline_after(milliseconds);
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            const DWORD result = WaitForSingleObject(handles[i], 0);
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return result + i;
            if (result == WAIT_FAILED) return WAIT_FAILED;
        }
        DWORD slice = OBJECT_LOOK_SLICE_MS;
        bool expired = false;
        if (deadline != 0) {
            const int64_t left = deadline - monotonic_ns();
            const int64_t left_ms = left <= 0 ? 0 : (left + 999999) / 1000000;
            if (left_ms < slice) slice = static_cast<DWORD>(left_ms);
            expired = left_ms == 0;
        }
        if ((wakeMask & QS_ALLINPUT) != 0) {
            const int64_t slice_end = monotonic_ns() + int64_t{slice} * 1000000;
            // A signal ends the sleep early, as it ends WaitMessage: the
            // caller looks at its state again as after input.
            if (wait_for_message(slice) || monotonic_ns() < slice_end) return WAIT_OBJECT_0 + count;
        } else if (slice != 0) {
            Sleep(slice);
        }
        if (expired) return WAIT_TIMEOUT;
    }
}

BOOL TranslateMessage(const MSG* message) {
    (void)message;
    return FALSE;  // no keyboard input reaches the layer, so nothing to translate
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) return 0;
    Window* window = own_window(message->hwnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return call_procedure(*window, message->message, message->wParam, message->lParam);
}
