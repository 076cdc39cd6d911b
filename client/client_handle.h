// A client's connection to one serving run: open the section by the file's
// name, connect for a format, hand out the slot of a frame, close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/section_layout.h"
#include "liveness_keeper.h"

// One per successful open, zero-filled from the process heap; the host holds
// it as its INPUT_HANDLE. The first fourteen fields are the connection's
// record; the rest keep what the section checks established and the
// keeper of the client's liveness mutex.
struct ClientHandle {
    HANDLE mapping;  // the opened file mapping
    HANDLE event;    // the opened event (SYNCHRONIZE only)
    uint8_t* view;   // base of the view of the whole section
    int32_t format;  // header's format after the connect; nonzero = connected
    int32_t width;   // copies of the header, taken once after the connect
    int32_t height;
    int32_t pitch;  // bytes from one slot row to the next
    int32_t frame_count;
    int32_t rate;
    int32_t scale;
    volatile int32_t* slot_offsets;  // view + the slot-offset-table offset
    LONG* frame_cells;               // view + the frame-cell-table offset; read atomically
    CRITICAL_SECTION lock;           // the connect, and each request with its wait
    HWND server_window;              // the window named in the header at the connect
    uint32_t mapped_size;            // bytes the view maps, as the system reports them
    uint32_t frame_bytes;            // bytes of one frame in a slot (checked to fit)
    uint32_t slot_alignment;         // every slot offset must be a multiple of it
    uint32_t table_capacity;         // most entries both tables hold inside the mapping
    uint32_t* write_counters;        // the slots' write counters; null when the server has none
    uint32_t counter_capacity;       // counters in that table
    LivenessKeeper liveness;         // holds the server's client mutex while the handle lives
    volatile LONG prepared_slots;    // slots below this were reached (and brought into memory)
};

// The section's name for `path`: its file-name part, found by the same shell
// rule the server names the section with.
LPCSTR section_name_of(LPCSTR path);

// Why client_open_format returned null.
enum class ClientOpenError {
    None,
    NoServingRun,     // no section under the path's file name
    NotAServingRun,   // a serving run's section that fails the checks (damaged), before or
                      // after the connect
    CannotMap,        // a section this process cannot map whole: larger than the
                      // address space it has free (a 32-bit process, 2 GiB or more)
    ClientConnected,  // another client is connected, or connecting
    NoAnswer,         // the server did not answer the connect in time
    ServerEnded,      // the serving run ended (or is ending) before the connect was answered
    FormatRefused,    // the server refused the format; `geometry` may say why
    NoMemory,
    NotAVeskSection,  // a section under that name that never shows a serving run's header
};
struct ClientOpenFailure {
    ClientOpenError error = ClientOpenError::None;
    // For FormatRefused: the rule of the format that the clip breaks (None
    // when the clip's size is not the reason), and the clip's size as the
    // section gave it.
    GeometryFault geometry = GeometryFault::None;
    int32_t width = 0;
    int32_t height = 0;
};

// Opens the section named by `path`, checks it, connects asking `format`
// (no row alignment) and checks the connected layout. Null on any failure,
// with everything acquired released and, when `failure` is given, the reason
// in it.
ClientHandle* client_open_format(LPCSTR path, int32_t format, ClientOpenFailure* failure = nullptr);
// The slot that holds `frame` inside the view, or null. The slot may be
// rewritten while the caller copies it; client_read_frame checks for that.
const uint8_t* client_request_frame(ClientHandle* handle, int32_t frame);
// Copies `bytes` (at most the checked frame bytes) of `frame` into `buffer`,
// whole: a copy that a rewrite of the slot overlapped is taken again the
// request way, a bounded number of times. False when the frame cannot be had
// whole.
bool client_read_frame(ClientHandle* handle, int32_t frame, void* buffer, size_t bytes);
// Reads a frame where it lies in its slot; it must not write there. It may
// run more than once for one frame (see client_use_frame).
typedef void (*FrameUse)(const uint8_t* frame, void* context);
// Lets `use` read `frame` in its slot instead of a copy, and checks as
// client_read_frame does that no rewrite of the slot overlapped it: if one
// did, the frame is asked for the request way and `use` runs again, at most
// CLIENT_USE_TRIES times in all. False when the frame cannot be had whole;
// what `use` made of a torn frame must then be thrown away.
constexpr int CLIENT_USE_TRIES = 4;
bool client_use_frame(ClientHandle* handle, int32_t frame, FrameUse use, void* context);
// Posts the disconnect if connected and releases everything; null is ignored.
void client_close(ClientHandle* handle);
