// Sending and posting. A message for a window of the calling thread is
// delivered directly; any other window gets one record over the calling
// thread's connection to its endpoint. A waiting sender keeps answering
// messages sent to its own windows (SMTO_NORMAL), so two threads that send to
// each other do not deadlock.
#include <unistd.h>

#include <cerrno>

#include "message_wire.h"

namespace vesk::win32 {
namespace {

BOOL post_local(ThreadState& thread, HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    if (thread.posted.size() >= kPostedQueueLimit) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    thread.posted.push_back(MSG{window, message, w_param, l_param, GetTickCount(), {0, 0}});
    thread.fresh_post = true;
    return TRUE;
}

void take_replies(ThreadState& thread, int fd, bool* ended) {
    ReceivedBatch batch;
    for (;;) {
        int count = receive_batch(fd, batch);
        if (count < 0) *ended = true;
        for (int i = 0; i < count; ++i) {
            const WireMessage& record = batch.records[i];
            if (!batch.has_sender[i] || batch.senders[i].uid != geteuid() ||
                batch.lengths[i] != sizeof(WireMessage) || record.magic != kWireMagic)
                continue;
            // Replies to sends that already timed out find no waiter and vanish.
            for (OutstandingSend* wait : thread.waits) {
                if (wait->sequence != record.sequence) continue;
                wait->answered = true;
                wait->refused = record.kind != kWireReply;
                wait->result = static_cast<LRESULT>(record.l_param);
            }
        }
        if (count < ReceivedBatch::kCapacity) return;
    }
}

// Waits for the reply to `wait` on the connection to `target`; returns the
// Win32 error, or 0 once answered.
DWORD await_reply(ThreadState& thread, uint32_t target, OutstandingSend& wait, UINT flags,
                  int64_t deadline) {
    std::vector<pollfd> set;
    for (;;) {
        int fd = -1;
        for (const OutgoingConnection& entry : thread.outgoing)
            if (entry.window == target) fd = entry.fd;
        if (fd < 0) return ERROR_INVALID_WINDOW_HANDLE;  // dropped by a nested send
        bool serve_own = (flags & SMTO_BLOCK) == 0;
        if (serve_own && thread.poll_set_dirty) rebuild_poll_set(thread);
        set.assign(1, pollfd{fd, POLLIN, 0});
        if (serve_own) set.insert(set.end(), thread.poll_set.begin(), thread.poll_set.end());
        int wait_ms = -1;
        if (deadline != 0) {
            int64_t left = deadline - monotonic_ns();
            if (left <= 0) return ERROR_TIMEOUT;
            wait_ms = static_cast<int>((left + 999999) / 1000000);
        }
        int ready = poll(set.data(), set.size(), wait_ms);
        if (ready < 0 && errno != EINTR) return ERROR_INVALID_FUNCTION;
        if (ready <= 0) continue;
        if (set[0].revents != 0) {
            bool ended = false;
            take_replies(thread, fd, &ended);
            if (wait.answered) return 0;
            if (ended || (set[0].revents & (POLLHUP | POLLERR))) {
                drop_outgoing(thread, target);  // the window or its process is gone
                return ERROR_INVALID_WINDOW_HANDLE;
            }
        }
        if (serve_own && ready > (set[0].revents != 0 ? 1 : 0)) {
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
    wait.sequence = thread.next_sequence++;
    WireMessage record;
    record.kind = kWireSend;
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
    error = await_reply(thread, target, wait, flags, record.deadline_ns);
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
    record.kind = kWirePost;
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
