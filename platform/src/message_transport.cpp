// Moving records between threads and processes: the calling thread's cached
// connections to other windows' endpoints. Batched reads with the sender's
// credentials attached by the kernel are in linux/peer_credentials.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "message_wire.h"
#include "os.h"

namespace vesk::win32 {
namespace {

// What one queued record costs in socket buffer accounting (measured; the
// kernel doubles the requested buffer size for its overhead).
constexpr size_t BYTES_PER_QUEUED_RECORD = 768;

DWORD error_for_connect(int error_number) {
    switch (error_number) {
        case ENOENT:
        case ECONNREFUSED:
        case ENOTDIR:
            return ERROR_INVALID_WINDOW_HANDLE;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EAGAIN:
            return ERROR_NOT_ENOUGH_QUOTA;
        default:
            return ERROR_NO_SYSTEM_RESOURCES;
    }
}

bool send_waits_on(const ThreadState& thread, uint32_t window) {
    for (const OutstandingSend* wait : thread.waits)
        if (wait->target == window) return true;
    return false;
}

int connect_endpoint(uint32_t window, DWORD* error) {
    std::string path;
    EndpointAddress address;
    if (!endpoint_path(window, path) || !address.fill(path)) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return -1;
    }
    os::ask_for_sender_credentials(fd);
    // Records in flight are charged to the sender's buffer: size it for a
    // thread's whole posted-message quota. The kernel caps the request at
    // net.core.wmem_max, which bounds how many posts are queued where that
    // limit is lower (about 270 per connection with the default buffer).
    int buffer = static_cast<int>(POSTED_QUEUE_LIMIT * BYTES_PER_QUEUED_RECORD / 2);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    // Connect without blocking (a full backlog is a full queue), then block on
    // reads so a sender that serves no windows can wait in recv alone.
    if (connect(fd, address.get(), sizeof(address.address)) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = error_for_connect(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int send_record(int fd, const WireMessage& record) {
    return send(fd, &record, sizeof(record), MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof(record) ? 0
                                                                                            : errno;
}

int peek_record(int fd, WireMessage* record) {
    ssize_t got = recv(fd, record, sizeof(*record), MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return 1;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

OutgoingConnection* find_outgoing(ThreadState& thread, uint32_t window, bool for_sends) {
    for (OutgoingConnection& entry : thread.outgoing)
        if (entry.window == window && entry.for_sends == for_sends) return &entry;
    return nullptr;
}

int outgoing_connection(ThreadState& thread, uint32_t window, bool for_sends, DWORD* error) {
    if (OutgoingConnection* entry = find_outgoing(thread, window, for_sends)) {
        entry->last_use = ++thread.use_clock;
        return entry->fd;
    }
    // The cache grows only here, so it is kept in bounds here: first what
    // has hung up, then the least recently used beyond the limit.
    trim_outgoing(thread, false);
    while (thread.outgoing.size() >= OUTGOING_CACHE_LIMIT) {
        OutgoingConnection* oldest = nullptr;
        for (OutgoingConnection& entry : thread.outgoing)
            if (!send_waits_on(thread, entry.window) &&
                (oldest == nullptr || entry.last_use < oldest->last_use))
                oldest = &entry;
        if (oldest == nullptr) break;  // every one carries a waiting send
        drop_outgoing(thread, oldest->window, oldest->for_sends);
    }
    int fd = connect_endpoint(window, error);
    if (fd < 0 && *error == ERROR_NO_SYSTEM_RESOURCES) {
        // Out of descriptors: our own idle connections are the ones to give back.
        trim_outgoing(thread, true);
        fd = connect_endpoint(window, error);
    }
    if (fd >= 0)
        thread.outgoing.push_back({window, for_sends, fd, -1, geteuid(), ++thread.use_clock});
    return fd;
}

void drop_outgoing(ThreadState& thread, uint32_t window, bool for_sends) {
    for (auto it = thread.outgoing.begin(); it != thread.outgoing.end(); ++it) {
        if (it->window != window || it->for_sends != for_sends) continue;
        close(it->fd);
        thread.outgoing.erase(it);
        return;
    }
}

void trim_outgoing(ThreadState& thread, bool idle_too) {
    if (thread.outgoing.empty()) return;
    std::vector<pollfd> set;
    for (const OutgoingConnection& entry : thread.outgoing) set.push_back({entry.fd, 0, 0});
    if (poll(set.data(), set.size(), 0) < 0) return;
    std::vector<OutgoingConnection> kept;
    for (size_t i = 0; i < set.size(); ++i) {
        const OutgoingConnection& entry = thread.outgoing[i];
        // A send that waits notices the hang-up itself and needs its entry.
        bool waited_on = send_waits_on(thread, entry.window);
        bool gone = (set[i].revents & (POLLHUP | POLLERR)) != 0;
        if (!waited_on && (gone || idle_too))
            close(entry.fd);
        else
            kept.push_back(entry);
    }
    thread.outgoing.swap(kept);
}

int outgoing_alive(ThreadState& thread, uint32_t window) {
    int answer = -1;
    for (bool for_sends : {false, true}) {
        OutgoingConnection* entry = find_outgoing(thread, window, for_sends);
        if (entry == nullptr) continue;
        pollfd watch{entry->fd, 0, 0};
        if (poll(&watch, 1, 0) < 0) continue;
        if ((watch.revents & (POLLHUP | POLLERR)) == 0) {
            answer = 1;
            continue;
        }
        if (!send_waits_on(thread, window)) drop_outgoing(thread, window, for_sends);
        return 0;
    }
    return answer;
}

void release_outgoing(ThreadState& thread) {
    for (const OutgoingConnection& entry : thread.outgoing) close(entry.fd);
    thread.outgoing.clear();
}

bool transmit(ThreadState& thread, uint32_t window, const WireMessage& record, DWORD* error) {
    // A cached connection may belong to a window destroyed since; one fresh
    // connect then tells whether the handle still names a window.
    bool for_sends = record.kind == WIRE_SEND;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = outgoing_connection(thread, window, for_sends, error);
        if (fd < 0) return false;
        int result = send_record(fd, record);
        if (result == 0) return true;
        if (result == EAGAIN) {
            *error = ERROR_NOT_ENOUGH_QUOTA;
            return false;
        }
        drop_outgoing(thread, window, for_sends);
    }
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
}

}  // namespace vesk::win32
