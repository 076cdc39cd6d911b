// Moving records between threads and processes: the calling thread's cached
// connections to other windows' endpoints, and batched reads with the
// sender's credentials attached by the kernel.
#include <fcntl.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "message_wire.h"

namespace vesk::win32 {
namespace {

// What one queued record costs in socket buffer accounting (measured; the
// kernel doubles the requested buffer size for its overhead).
constexpr size_t kBytesPerQueuedRecord = 768;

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

int connect_endpoint(uint32_t window, DWORD* error) {
    std::string path;
    sockaddr_un address{};
    if (!endpoint_path(window, path) || path.size() >= sizeof(address.sun_path)) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    // Records in flight are charged to the sender's buffer: size it for a
    // thread's whole posted-message quota. The kernel caps the request at
    // net.core.wmem_max, which bounds how many posts are queued where that
    // limit is lower (about 270 per connection with the default buffer).
    int buffer = static_cast<int>(kPostedQueueLimit * kBytesPerQueuedRecord / 2);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    // Connect without blocking (a full backlog is a full queue), then block on
    // reads so a sender that serves no windows can wait in recv alone.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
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

int receive_batch(int fd, ReceivedBatch& batch, bool wait_for_first) {
    constexpr size_t kControlSize = CMSG_SPACE(sizeof(ucred));
    alignas(cmsghdr) unsigned char control[ReceivedBatch::kCapacity][kControlSize];
    mmsghdr headers[ReceivedBatch::kCapacity];
    iovec vectors[ReceivedBatch::kCapacity];
    for (int i = 0; i < ReceivedBatch::kCapacity; ++i) {
        vectors[i] = {&batch.records[i], sizeof(WireMessage)};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = kControlSize;
    }
    int flags = wait_for_first ? MSG_WAITFORONE : MSG_DONTWAIT;
    int count = recvmmsg(fd, headers, ReceivedBatch::kCapacity, flags, nullptr);
    if (count < 0) {
        batch.count = 0;
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    batch.count = count;
    for (int i = 0; i < count; ++i) {
        batch.lengths[i] = headers[i].msg_len;
        if (headers[i].msg_len == 0) {  // end of the connection
            batch.count = i;
            return i > 0 ? i : -1;
        }
        batch.has_sender[i] = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&headers[i].msg_hdr); c != nullptr;
             c = CMSG_NXTHDR(&headers[i].msg_hdr, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                std::memcpy(&batch.senders[i], CMSG_DATA(c), sizeof(ucred));
                batch.has_sender[i] = true;
            }
        }
    }
    return count;
}

int send_record(int fd, const WireMessage& record) {
    return send(fd, &record, sizeof(record), MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof(record) ? 0
                                                                                            : errno;
}

int outgoing_connection(ThreadState& thread, uint32_t window, DWORD* error) {
    for (const OutgoingConnection& entry : thread.outgoing)
        if (entry.window == window) return entry.fd;
    int fd = connect_endpoint(window, error);
    if (fd >= 0) thread.outgoing.push_back({window, fd, -1, geteuid()});
    return fd;
}

void drop_outgoing(ThreadState& thread, uint32_t window) {
    for (auto it = thread.outgoing.begin(); it != thread.outgoing.end(); ++it) {
        if (it->window != window) continue;
        close(it->fd);
        thread.outgoing.erase(it);
        return;
    }
}

void release_outgoing(ThreadState& thread) {
    for (const OutgoingConnection& entry : thread.outgoing) close(entry.fd);
    thread.outgoing.clear();
}

bool transmit(ThreadState& thread, uint32_t window, const WireMessage& record, DWORD* error) {
    // A cached connection may belong to a window destroyed since; one fresh
    // connect then tells whether the handle still names a window.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = outgoing_connection(thread, window, error);
        if (fd < 0) return false;
        int result = send_record(fd, record);
        if (result == 0) return true;
        if (result == EAGAIN) {
            *error = ERROR_NOT_ENOUGH_QUOTA;
            return false;
        }
        drop_outgoing(thread, window);
    }
    *error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
}

}  // namespace vesk::win32
