// Sending and posting. A message for a window of the calling thread is
// delivered directly; any other window gets one record over the calling
// thread's connection to its endpoint. A waiting sender keeps answering
// messages sent to its own windows (SMTO_NORMAL), so two threads that send to
// each other do not deadlock.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "message_wire.h"

namespace vesk::win32 {
namespace {

BOOL post_local(ThreadState& thread, HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    if (thread.posted.size() >= POSTED_QUEUE_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    thread.posted.push_back(MSG{window, message, w_param, l_param, GetTickCount(), {0, 0}});
    thread.fresh_post = true;
    return TRUE;
}

// Takes whatever replies are waiting (or, with `block`, waits for the first);
// returns false once the connection has ended.
bool take_replies(ThreadState& thread, const OutgoingConnection& connection, bool block) {
    ReceivedBatch batch;
    for (;;) {
        int count = receive_batch(connection.fd, batch, block);
        block = false;
        for (int i = 0; i < count; ++i) {
            const WireMessage& record = batch.records[i];
            if (!batch.has_sender[i] || batch.senders[i].uid != connection.user ||
                batch.lengths[i] != sizeof(WireMessage) || record.magic != WIRE_MAGIC)
                continue;
            // Replies to sends that already timed out find no waiter and vanish.
            for (OutstandingSend* wait : thread.waits) {
                if (wait->sequence != record.sequence) continue;
                wait->answered = true;
                wait->refused = record.kind != WIRE_REPLY;
                wait->result = static_cast<LRESULT>(record.l_param);
            }
        }
        if (count < 0) return false;
        if (count < ReceivedBatch::CAPACITY) return true;
    }
}

// Null when dropped meanwhile by a nested send that found the window gone.
OutgoingConnection* connection_to(ThreadState& thread, uint32_t target) {
    return find_outgoing(thread, target, true);
}

// Milliseconds left until the deadline (-1 without one), at least 1 while any is left.
long remaining_ms(int64_t deadline) {
    if (deadline == 0) return -1;
    int64_t left = deadline - monotonic_ns();
    return left <= 0 ? 0 : static_cast<long>((left + 999999) / 1000000);
}

// A sender with no windows to serve waits in recv alone, bounded by the
// socket's receive time-out, which is set again only when it changes.
DWORD await_reply_blocked(ThreadState& thread, uint32_t target, OutstandingSend& wait, UINT timeout,
                          int64_t deadline) {
    // The first wait takes the caller's time-out as it is, so repeated sends
    // with one time-out set it once; later waits take what is left.
    for (bool first = true;; first = false) {
        OutgoingConnection* connection = connection_to(thread, target);
        if (connection == nullptr) return ERROR_INVALID_WINDOW_HANDLE;
        long left = first && deadline != 0 ? static_cast<long>(timeout) : remaining_ms(deadline);
        if (left == 0) return ERROR_TIMEOUT;
        long timeout = left < 0 ? 0 : left;  // 0 = no time-out for SO_RCVTIMEO
        if (connection->receive_timeout_ms != timeout) {
            timeval limit{timeout / 1000, (timeout % 1000) * 1000};
            setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            connection->receive_timeout_ms = timeout;
        }
        if (!take_replies(thread, *connection, true)) {
            if (wait.answered) return 0;
            drop_outgoing(thread, target, true);  // the window or its process is gone
            return ERROR_INVALID_WINDOW_HANDLE;
        }
        if (wait.answered) return 0;
    }
}

// A sender that owns windows answers what is sent to them while it waits, so
// two threads sending to each other both get through.
DWORD await_reply_serving(ThreadState& thread, uint32_t target, OutstandingSend& wait,
                          int64_t deadline) {
    std::vector<pollfd> set;
    for (;;) {
        OutgoingConnection* connection = connection_to(thread, target);
        if (connection == nullptr) return ERROR_INVALID_WINDOW_HANDLE;
        int fd = connection->fd;
        int64_t resume = next_endpoint_change(thread);
        if (thread.poll_set_dirty) rebuild_poll_set(thread);
        set.assign(1, pollfd{fd, POLLIN, 0});
        set.insert(set.end(), thread.poll_set.begin(), thread.poll_set.end());
        long left = remaining_ms(deadline);
        if (left == 0) return ERROR_TIMEOUT;
        // Resting listeners are watched again when their rest ends.
        long rest = resume == 0 ? -1 : std::max(remaining_ms(resume), 1L);
        if (rest >= 0 && (left < 0 || rest < left)) left = rest;
        int ready = poll(set.data(), set.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return ERROR_INVALID_FUNCTION;
        if (ready <= 0) continue;
        if (set[0].revents != 0) {
            bool open = take_replies(thread, *connection, false);
            if (wait.answered) return 0;
            if (!open || (set[0].revents & (POLLHUP | POLLERR))) {
                drop_outgoing(thread, target, true);
                return ERROR_INVALID_WINDOW_HANDLE;
            }
        }
        if (ready > (set[0].revents != 0 ? 1 : 0)) {
            for (size_t i = 1; i < set.size(); ++i) thread.poll_set[i - 1].revents = set[i].revents;
            drain_endpoints(thread, true);
            dispatch_pending_sends(thread);
            if (wait.answered) return 0;
        }
    }
}

LRESULT send_remote(uint32_t target, UINT message, WPARAM w_param, LPARAM l_param, UINT flags,
                    UINT timeout, PDWORD_PTR result) {
    ThreadState& thread = current_thread();
    OutstandingSend wait;
    wait.target = target;
    wait.sequence = thread.next_sequence++;
    WireMessage record;
    record.kind = WIRE_SEND;
    record.window = target;
    record.message = message;
    record.w_param = w_param;
    record.l_param = l_param;
    record.sequence = wait.sequence;
    record.deadline_ns = timeout == INFINITE ? 0 : monotonic_ns() + int64_t{timeout} * 1000000;
    DWORD error = 0;
    if (!transmit(thread, target, record, &error)) {
        SetLastError(error);
        return 0;
    }
    thread.waits.push_back(&wait);
    bool serve_own = (flags & SMTO_BLOCK) == 0 && !thread.windows.empty();
    error = serve_own ? await_reply_serving(thread, target, wait, record.deadline_ns)
                      : await_reply_blocked(thread, target, wait, timeout, record.deadline_ns);
    std::erase(thread.waits, &wait);
    if (error == 0 && wait.refused) error = static_cast<DWORD>(wait.result);
    if (error != 0) {
        SetLastError(error);
        return 0;
    }
    if (result != nullptr) *result = static_cast<DWORD_PTR>(wait.result);
    return 1;
}

}  // namespace
}  // namespace vesk::win32

using namespace vesk::win32;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadState& thread = current_thread();
    if (window == nullptr || own_window(window) != nullptr)
        return post_local(thread, window, message, wParam, lParam);
    uint32_t target = handle_value(window);
    if (target == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WireMessage record;
    record.kind = WIRE_POST;
    record.window = target;
    record.message = message;
    record.w_param = wParam;
    record.l_param = lParam;
    DWORD error = 0;
    if (!transmit(thread, target, record, &error)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    ThreadState& thread = current_thread();
    thread.quit_pending = true;
    thread.quit_code = exitCode;
    thread.fresh_post = true;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                            UINT timeout, PDWORD_PTR result) {
    if (Window* own = own_window(window)) {
        LRESULT answer = call_procedure(*own, message, wParam, lParam);
        if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
        return 1;
    }
    uint32_t target = handle_value(window);
    if (target == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return send_remote(target, message, wParam, lParam, flags, timeout, result);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Window* own = own_window(window)) return call_procedure(*own, message, wParam, lParam);
    uint32_t target = handle_value(window);
    if (target == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DWORD_PTR result = 0;
    send_remote(target, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
    return static_cast<LRESULT>(result);
}
