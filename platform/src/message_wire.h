// The one record that crosses an endpoint connection, in either direction.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "os.h"
#include "waitable.h"
#include "window_internal.h"

namespace vesk::win32 {

constexpr uint32_t WIRE_MAGIC = 0x4D4B5356;  // "VSKM"

enum WireKind : uint32_t {
    WIRE_POST = 1,     // queue for the window's thread
    WIRE_SEND = 2,     // dispatch when the thread retrieves, then answer
    WIRE_REPLY = 3,    // l_param is the procedure's result
    WIRE_REFUSED = 4,  // the send was not run; l_param is the Win32 error code
};

struct WireMessage {
    uint32_t magic = WIRE_MAGIC;
    uint32_t kind = 0;
    uint32_t window = 0;
    uint32_t message = 0;
    uint64_t w_param = 0;
    int64_t l_param = 0;
    uint64_t sequence = 0;    // pairs a reply with its send
    int64_t deadline_ns = 0;  // CLOCK_MONOTONIC; a send not begun by then is dropped; 0 = none
};
static_assert(sizeof(WireMessage) == 48, "one fixed-size record per message");

// A batch of incoming records with their senders' credentials.
struct ReceivedBatch {
    static constexpr int CAPACITY = 16;
    WireMessage records[CAPACITY];
    os::PeerCredentials senders[CAPACITY];
    bool has_sender[CAPACITY];
    unsigned lengths[CAPACITY];
    int count = 0;
};

// Reads what is waiting on a connection, at most `limit` records. Returns the
// number read (0 when none), or -1 when the connection has ended or failed.
// With wait_for_first it blocks for the first record (bounded by the socket's
// receive time-out). Implemented beside the credentials it reads
// (linux/peer_credentials.cpp).
int receive_batch(int fd, ReceivedBatch& batch, bool wait_for_first = false,
                  int limit = ReceivedBatch::CAPACITY);

// Sends one record without blocking; returns 0 or an errno value.
int send_record(int fd, const WireMessage& record);

// Reads the next record without taking it. Returns 1 with *record filled,
// 0 when none waits, -1 when the connection has ended or failed.
int peek_record(int fd, WireMessage* record);

// Outgoing connections of the calling thread, one per target window and
// kind (sends or posts). Returns the connected descriptor or -1 with the
// Win32 error in *error. Connections whose window has gone are dropped, and
// beyond OUTGOING_CACHE_LIMIT the least recently used idle one is closed.
int outgoing_connection(ThreadState& thread, uint32_t window, bool for_sends, DWORD* error);
OutgoingConnection* find_outgoing(ThreadState& thread, uint32_t window, bool for_sends);
void drop_outgoing(ThreadState& thread, uint32_t window, bool for_sends);
// Closes the cached connections whose window has gone; with `idle_too` also
// every one no send waits on (to free descriptors).
void trim_outgoing(ThreadState& thread, bool idle_too);
// Whether the calling thread holds a connection to the window that still
// stands: 1 yes, 0 its window has gone (dropped now), -1 no connection held.
int outgoing_alive(ThreadState& thread, uint32_t window);

// Delivers a record to a window of another thread or process. Returns false
// with the Win32 error in *error (ERROR_INVALID_WINDOW_HANDLE for a window that
// is gone, ERROR_NOT_ENOUGH_QUOTA when its queue is full).
bool transmit(ThreadState& thread, uint32_t window, const WireMessage& record, DWORD* error);

}  // namespace vesk::win32
