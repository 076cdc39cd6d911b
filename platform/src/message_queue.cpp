// The receiving side of a thread's messages. A thread reads its endpoints only
// while it retrieves messages (Get/PeekMessageA, WaitMessage, a waiting send,
// a modal loop): sent messages are run and answered right there, posted ones
// join the thread's queue in arrival order.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "message_wire.h"

namespace vesk::win32 {
namespace {

// Messages below WM_USER may carry pointers into the sender's memory; from
// another process only these pointer-free ones are taken.
bool safe_from_other_process(uint32_t message) {
    return message >= WM_USER || message == WM_NULL || message == WM_CLOSE ||
           message == WM_GETTEXTLENGTH;
}

IncomingConnection* find_incoming(ThreadState& thread, uint64_t id) {
    for (IncomingConnection& connection : thread.incoming)
        if (connection.id == id) return &connection;
    return nullptr;
}

bool answering(const ThreadState& thread, uint64_t id) {
    return std::find(thread.answering.begin(), thread.answering.end(), id) !=
           thread.answering.end();
}

void close_incoming(ThreadState& thread, uint64_t id) {
    for (auto it = thread.incoming.begin(); it != thread.incoming.end(); ++it) {
        if (it->id != id) continue;
        if (it->parked) --thread.parked_count;
        if (answering(thread, id))
            thread.retired.push_back(*it);  // closed once its answer is out
        else
            close(it->fd);
        thread.incoming.erase(it);
        thread.poll_set_dirty = true;
        return;
    }
}

IncomingConnection* find_answerable(ThreadState& thread, uint64_t id) {
    if (IncomingConnection* connection = find_incoming(thread, id)) return connection;
    for (IncomingConnection& connection : thread.retired)
        if (connection.id == id) return &connection;
    return nullptr;
}

// Marks the connection's sent message as running; the matching finish closes
// a connection retired meanwhile once nothing else runs from it.
void start_answering(ThreadState& thread, uint64_t id) {
    thread.answering.push_back(id);
}

void finish_answering(ThreadState& thread, uint64_t id) {
    auto it = std::find(thread.answering.begin(), thread.answering.end(), id);
    if (it != thread.answering.end()) thread.answering.erase(it);
    if (answering(thread, id)) return;
    for (auto retired = thread.retired.begin(); retired != thread.retired.end(); ++retired) {
        if (retired->id != id) continue;
        close(retired->fd);
        thread.retired.erase(retired);
        return;
    }
}

void answer(ThreadState& thread, uint64_t connection_id, uint32_t kind, uint64_t sequence,
            int64_t value) {
    IncomingConnection* connection = find_answerable(thread, connection_id);
    if (connection == nullptr) return;  // the sender hung up; nobody waits
    WireMessage reply;
    reply.kind = kind;
    reply.window = connection->window;
    reply.sequence = sequence;
    reply.l_param = value;
    send_record(connection->fd, reply);
}

// Waiting connections that cannot be accepted for want of descriptors keep
// the listener readable: it then rests for a while (doubling up to a bound)
// instead of waking the thread at once, over and over.
constexpr int64_t FIRST_ACCEPT_PAUSE_NS = 20'000'000;
constexpr int64_t LONGEST_ACCEPT_PAUSE_NS = 500'000'000;

bool out_of_descriptors(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
           error_number == ENOMEM;
}

void pause_accepting(ThreadState& thread) {
    int64_t pause = thread.accept_backoff_ns == 0
                        ? FIRST_ACCEPT_PAUSE_NS
                        : std::min(thread.accept_backoff_ns * 2, LONGEST_ACCEPT_PAUSE_NS);
    thread.accept_backoff_ns = pause;
    thread.accept_resume_ns = monotonic_ns() + pause;
    thread.poll_set_dirty = true;
}

int accept_one(ThreadState& thread, Window& window) {
    int fd = accept4(window.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || !out_of_descriptors(errno)) return fd;
    // Our own idle connections to other windows are the descriptors we can
    // give back at once.
    trim_outgoing(thread, true);
    fd = accept4(window.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && out_of_descriptors(errno)) pause_accepting(thread);
    return fd;
}

void accept_connections(ThreadState& thread, Window& window) {
    for (;;) {
        int fd = accept_one(thread, window);
        if (fd < 0) return;
        thread.accept_backoff_ns = 0;
        os::PeerCredentials peer;
        uid_t user = geteuid();
        if (!os::connection_peer(fd, &peer) || peer.uid != user) {
            close(fd);  // another user's process may not talk to our windows
            continue;
        }
        thread.incoming.push_back({fd, thread.next_connection_id++, window.value, user, getpid()});
        thread.poll_set_dirty = true;
    }
}

// Returns false when the connection must be dropped.
bool take_record(ThreadState& thread, const IncomingConnection& connection,
                 const WireMessage& record, const os::PeerCredentials& sender) {
    // Credentials are those of the sending moment, so a peer that changed its
    // user after connecting is caught here.
    if (sender.uid != connection.user) return false;
    if (record.magic != WIRE_MAGIC || record.window != connection.window) return false;
    bool local = sender.pid == connection.process;
    if (record.kind == WIRE_POST) {
        if (!local && !safe_from_other_process(record.message)) return true;
        MSG message{handle_from_value(record.window),
                    record.message,
                    static_cast<WPARAM>(record.w_param),
                    static_cast<LPARAM>(record.l_param),
                    GetTickCount(),
                    {0, 0}};
        thread.posted.push_back(message);
        // Read while a send waited, it is still unseen: WaitMessage must not sleep on it.
        thread.fresh_post = true;
        return true;
    }
    if (record.kind != WIRE_SEND) return false;
    if (!local && !safe_from_other_process(record.message)) {
        answer(thread, connection.id, WIRE_REFUSED, record.sequence, ERROR_ACCESS_DENIED);
        return true;
    }
    thread.sends.push_back(
        {connection.id, record.window, record.message, static_cast<WPARAM>(record.w_param),
         static_cast<LPARAM>(record.l_param), record.sequence, record.deadline_ns});
    return true;
}

void park(ThreadState& thread, IncomingConnection& connection) {
    connection.parked = true;
    ++thread.parked_count;
    thread.poll_set_dirty = true;
}

void unpark_all(ThreadState& thread) {
    for (IncomingConnection& connection : thread.incoming) connection.parked = false;
    thread.parked_count = 0;
    thread.poll_set_dirty = true;
}

void read_connection(ThreadState& thread, uint64_t id) {
    ReceivedBatch batch;
    for (;;) {
        IncomingConnection* connection = find_incoming(thread, id);
        if (connection == nullptr || connection->parked) return;
        // Near the quota only as many records as there is room for, so the
        // queue never holds more than its limit.
        size_t room = POSTED_QUEUE_LIMIT - std::min(thread.posted.size(), POSTED_QUEUE_LIMIT);
        int limit = static_cast<int>(std::min<size_t>(ReceivedBatch::CAPACITY, room));
        if (room == 0) {
            // Past the quota posts stay in the socket, so senders meet a full
            // buffer and their posts fail with ERROR_NOT_ENOUGH_QUOTA; the
            // connection is not watched until the queue has room, and sent
            // messages (which travel on connections of their own) still come.
            WireMessage next;
            int peeked = peek_record(connection->fd, &next);
            if (peeked == 0) return;
            if (peeked > 0 && next.kind == WIRE_POST) {
                park(thread, *connection);
                return;
            }
            limit = 1;
        }
        int count = receive_batch(connection->fd, batch, false, limit);
        bool ended = count < 0;
        for (int i = 0; i < count && !ended; ++i) {
            bool well_formed = batch.has_sender[i] && batch.lengths[i] == sizeof(WireMessage);
            ended = !well_formed ||
                    !take_record(thread, *connection, batch.records[i], batch.senders[i]);
        }
        if (ended) {
            close_incoming(thread, id);
            return;
        }
        if (count < limit) return;
    }
}

}  // namespace

// Listeners resting after a failed accept and parked connections keep their
// place in the set with a negative descriptor, which poll skips.
void rebuild_poll_set(ThreadState& thread) {
    thread.poll_set.clear();
    bool resting = thread.accept_resume_ns != 0;
    for (Window* window : thread.windows)
        thread.poll_set.push_back({resting ? -1 : window->listener, POLLIN, 0});
    for (const IncomingConnection& connection : thread.incoming)
        thread.poll_set.push_back({connection.parked ? -1 : connection.fd, POLLIN, 0});
    thread.poll_set_dirty = false;
    thread.readiness_valid = false;
}

int64_t next_endpoint_change(ThreadState& thread) {
    if (thread.accept_resume_ns != 0 && monotonic_ns() >= thread.accept_resume_ns) {
        thread.accept_resume_ns = 0;
        thread.poll_set_dirty = true;
    }
    return thread.accept_resume_ns;
}

void drain_endpoints(ThreadState& thread, bool readiness_known) {
    next_endpoint_change(thread);
    if (thread.parked_count != 0 && thread.posted.size() < POSTED_QUEUE_LIMIT) unpark_all(thread);
    if (thread.poll_set_dirty) {
        rebuild_poll_set(thread);
        readiness_known = false;
    }
    thread.readiness_valid = false;
    if (thread.poll_set.empty()) return;
    if (!readiness_known && poll(thread.poll_set.data(), thread.poll_set.size(), 0) <= 0) return;
    // Accepting and closing reshape the set, so note what is ready first.
    std::vector<uint32_t> ready_windows;
    std::vector<uint64_t> ready_connections;
    size_t window_count = thread.windows.size();
    for (size_t i = 0; i < thread.poll_set.size(); ++i) {
        if (thread.poll_set[i].revents == 0) continue;
        if (i < window_count)
            ready_windows.push_back(thread.windows[i]->value);
        else
            ready_connections.push_back(thread.incoming[i - window_count].id);
    }
    for (uint64_t id : ready_connections) read_connection(thread, id);
    for (uint32_t value : ready_windows) {
        Window* window = own_window(handle_from_value(value));
        if (window == nullptr) continue;
        size_t before = thread.incoming.size();
        accept_connections(thread, *window);
        // A fresh connection may already hold records (sent before the accept).
        for (size_t i = before; i < thread.incoming.size(); ++i)
            read_connection(thread, thread.incoming[i].id);
    }
}

void dispatch_pending_sends(ThreadState& thread) {
    while (!thread.sends.empty()) {
        PendingSend send = thread.sends.front();
        thread.sends.pop_front();
        // A sender that stopped waiting has failed with ERROR_TIMEOUT: running
        // its message now would act on a request it has already given up on.
        if (send.deadline_ns != 0 && monotonic_ns() > send.deadline_ns) continue;
        Window* window = own_window(handle_from_value(send.window));
        if (window == nullptr) {
            answer(thread, send.connection_id, WIRE_REFUSED, send.sequence,
                   ERROR_INVALID_WINDOW_HANDLE);
            continue;
        }
        start_answering(thread, send.connection_id);
        LRESULT result = call_procedure(*window, send.message, send.w_param, send.l_param);
        answer(thread, send.connection_id, WIRE_REPLY, send.sequence, result);
        finish_answering(thread, send.connection_id);
    }
}

void forget_window_messages(ThreadState& thread, uint32_t value) {
    HWND handle = handle_from_value(value);
    std::erase_if(thread.posted, [&](const MSG& message) { return message.hwnd == handle; });
    for (const PendingSend& send : thread.sends)
        if (send.window == value)
            answer(thread, send.connection_id, WIRE_REFUSED, send.sequence,
                   ERROR_INVALID_WINDOW_HANDLE);
    std::erase_if(thread.sends, [&](const PendingSend& send) { return send.window == value; });
}

void close_incoming_for(ThreadState& thread, uint32_t value) {
    std::vector<uint64_t> ids;
    for (const IncomingConnection& connection : thread.incoming)
        if (connection.window == value) ids.push_back(connection.id);
    for (uint64_t id : ids) close_incoming(thread, id);
}

}  // namespace vesk::win32
