// Peer credentials on Unix-domain sockets: SO_PEERCRED for the process that
// connected, SO_PASSCRED and SCM_CREDENTIALS for the sender of each record,
// read in batches with recvmmsg. Credentials are checked per record because
// a peer may change its user after connecting.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "message_wire.h"
#include "os.h"

namespace vesk::win32 {
namespace os {

bool connection_peer(int fd, PeerCredentials* peer) {
    ucred found{};
    socklen_t size = sizeof(found);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &found, &size) != 0) return false;
    *peer = {found.pid, found.uid};
    return true;
}

void ask_for_sender_credentials(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
}

}  // namespace os

int receive_batch(int fd, ReceivedBatch& batch, bool wait_for_first, int limit) {
    constexpr size_t CONTROL_SIZE = CMSG_SPACE(sizeof(ucred));
    alignas(cmsghdr) unsigned char control[ReceivedBatch::CAPACITY][CONTROL_SIZE];
    mmsghdr headers[ReceivedBatch::CAPACITY];
    iovec vectors[ReceivedBatch::CAPACITY];
    for (int i = 0; i < ReceivedBatch::CAPACITY; ++i) {
        vectors[i] = {&batch.records[i], sizeof(WireMessage)};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = CONTROL_SIZE;
    }
    int flags = wait_for_first ? MSG_WAITFORONE : MSG_DONTWAIT;
    int count = recvmmsg(fd, headers, static_cast<unsigned>(limit), flags, nullptr);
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
                ucred sender{};
                std::memcpy(&sender, CMSG_DATA(c), sizeof(ucred));
                batch.senders[i] = {sender.pid, sender.uid};
                batch.has_sender[i] = true;
            }
        }
    }
    return count;
}

}  // namespace vesk::win32
