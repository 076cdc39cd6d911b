// Internal view of the window core: class and window records, the process-wide
// registry, the per-thread message state, and the helpers that the dialog and
// control code builds on. Nothing here is exported from the library.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "win32.h"

namespace vesk::win32 {

// Win32 codes the public header does not carry (documented values).
constexpr DWORD ERROR_CODE_INVALID_INDEX = 1413;         // ERROR_INVALID_INDEX
constexpr DWORD ERROR_CODE_TOP_LEVEL_WITH_CHILD = 1406;  // ERROR_TLW_WITH_WSCHILD
constexpr int INDEX_STYLE = -16;                         // GWL_STYLE
constexpr int INDEX_EX_STYLE = -20;                      // GWL_EXSTYLE
constexpr int INDEX_PARENT = -8;                         // GWLP_HWNDPARENT

// Posted messages a thread keeps before further posts are refused.
constexpr size_t POSTED_QUEUE_LIMIT = 10000;

// Connections to other windows a thread keeps open for reuse; beyond it the
// least recently used idle one is closed (a long-lived host talks to a new
// window with every serving run).
constexpr size_t OUTGOING_CACHE_LIMIT = 32;

struct ThreadState;

struct WindowClass {
    ATOM atom = 0;
    std::string name;              // as registered; compared without case
    HINSTANCE instance = nullptr;  // owner module; null for system classes
    bool system = false;           // creatable from any instance
    WNDPROC procedure = nullptr;
    UINT style = 0;
    int window_extra = 0;  // bytes reachable by Get/SetWindowLongPtrA(index >= 0)
    int window_count = 0;  // live windows; unregistering waits for zero
};

struct Window {
    HWND handle = nullptr;
    uint32_t value = 0;            // the 31-bit handle value
    ThreadState* owner = nullptr;  // the creating thread; only it runs the procedure
    std::shared_ptr<WindowClass> window_class;
    WNDPROC procedure = nullptr;
    LONG_PTR user_data = 0;
    LONG_PTR id = 0;  // hMenu of a child window
    HINSTANCE instance = nullptr;
    DWORD style = 0;
    DWORD ex_style = 0;
    HWND parent = nullptr;  // null for top-level and message-only windows
    bool message_only = false;
    std::vector<HWND> children;  // creation order
    std::string text;
    std::vector<unsigned char> extra;  // the class's window extra bytes
    void* internal_data = nullptr;     // for the dialog code; never touched here
    int listener = -1;                 // the endpoint socket, bound to path
    std::string path;
    bool destroying = false;
};

// A connection accepted on one of the thread's endpoints.
struct IncomingConnection {
    int fd = -1;
    uint64_t id = 0;
    uint32_t window = 0;
    uid_t user = 0;       // the only user whose records are taken (ours, at accept)
    pid_t process = 0;    // our process id at accept: records from it may carry pointers
    bool parked = false;  // a post waits at its head while the posted queue is full
};

// A message sent from another thread or process, awaiting dispatch.
struct PendingSend {
    uint64_t connection_id = 0;
    uint32_t window = 0;
    UINT message = 0;
    WPARAM w_param = 0;
    LPARAM l_param = 0;
    uint64_t sequence = 0;
    int64_t deadline_ns = 0;  // monotonic; 0 when the sender waits without limit
};

// A SendMessageTimeoutA of this thread that waits for its reply.
struct OutstandingSend {
    uint32_t target = 0;  // its connection is kept open while it waits
    uint64_t sequence = 0;
    bool answered = false;
    bool refused = false;
    LRESULT result = 0;
};

// Outgoing connection to a window of another thread or process. Sent
// messages travel apart from posted ones, so a send is never stuck behind
// posts that a full queue does not take.
struct OutgoingConnection {
    uint32_t window = 0;
    bool for_sends = false;
    int fd = -1;                   // blocking; sends and polls pass MSG_DONTWAIT
    long receive_timeout_ms = -1;  // SO_RCVTIMEO last set on fd; -1 = never set
    uid_t user = 0;                // replies are taken only from this user (ours, at connect)
    uint64_t last_use = 0;         // ThreadState::use_clock at the last send; picks what to close
};

struct ThreadState {
    pid_t thread_id = 0;
    std::vector<Window*> windows;  // creation order
    std::vector<IncomingConnection> incoming;
    // Connections closed while a message sent over them runs: no longer read,
    // kept until that message is answered (a window may destroy itself while
    // it handles a send, and its sender still gets the result).
    std::vector<IncomingConnection> retired;
    std::vector<uint64_t> answering;  // connections whose sent message runs now (nested)
    std::vector<OutgoingConnection> outgoing;
    std::deque<MSG> posted;
    std::deque<PendingSend> sends;
    std::vector<OutstandingSend*> waits;
    bool quit_pending = false;
    int quit_code = 0;
    bool fresh_post = false;       // a post arrived since the last retrieval
    std::vector<pollfd> poll_set;  // endpoints, then incoming connections
    bool poll_set_dirty = true;
    bool readiness_valid = false;  // poll_set[].revents is from a wait just done
    uint64_t next_sequence = 1;
    uint64_t next_connection_id = 1;
    uint64_t use_clock = 0;
    // Set while the endpoints' listeners rest after a failed accept (out of
    // descriptors): monotonic ns when they are watched again, and the pause
    // the next failure takes.
    int64_t accept_resume_ns = 0;
    int64_t accept_backoff_ns = 0;
    size_t parked_count = 0;
    int modal_depth = 0;
};

// The calling thread's state, created on first use and torn down at thread exit
// (its windows are then destroyed without messages and their endpoints removed).
ThreadState& current_thread();

// Handle values: 31-bit, never 0.
uint32_t handle_value(HWND window);
inline HWND handle_from_value(uint32_t value) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// Registry. find_window works from any thread of the process; the records of
// the calling thread are also reached without a lock through own_window.
std::shared_ptr<Window> find_window(HWND window);
Window* own_window(HWND window);  // a live window of the calling thread, else null
void registry_insert(const std::shared_ptr<Window>& window);
void registry_erase(uint32_t value);

// Classes.
std::shared_ptr<WindowClass> find_class(LPCSTR name_or_atom, HINSTANCE instance);
// Registers a class that every instance can create ("BUTTON", "EDIT", ...).
// Returns its atom, or 0 (ERROR_CLASS_ALREADY_EXISTS) when the name is taken.
ATOM register_system_class(const WNDCLASSEXA& window_class);
void class_window_count_changed(WindowClass& entry, int delta);

// Calls a window procedure of the calling thread's window.
LRESULT call_procedure(Window& window, UINT message, WPARAM w_param, LPARAM l_param);

// Helpers for dialogs and controls (calling thread's windows or any window of
// the process; null or empty results for unknown handles).
std::vector<HWND> window_children(HWND window);
HWND window_child_by_id(HWND parent, LONG_PTR id);
HWND window_parent(HWND window);
DWORD window_style(HWND window);
void set_window_style(HWND window, DWORD style);
void* window_internal_data(HWND window);
void set_window_internal_data(HWND window, void* data);
std::string window_class_name(HWND window);

// Message retrieval for modal loops. pump_messages answers every pending sent
// message and dispatches every posted one; it returns false (leaving WM_QUIT
// queued for the outer loop) once a quit is pending. wait_for_message sleeps
// until a message arrives or the time-out (ms, INFINITE allowed) passes and
// returns whether one arrived.
bool pump_messages();
bool wait_for_message(DWORD timeout_ms);
// Marks the thread as running a modal loop (message boxes, dialogs); nested.
void enter_modal_loop();
void leave_modal_loop();
bool in_modal_loop();

// Endpoints (window_endpoint.cpp).
bool open_endpoint(Window& window);   // picks window.value and binds its socket
void close_endpoint(Window& window);  // removes the socket file and descriptor
bool endpoint_path(uint32_t value, std::string& path);
// A socket address for an endpoint's path. A path longer than a socket
// address holds (a deep home directory) is reached through a descriptor of
// its directory, kept open as long as the address lives.
struct EndpointAddress {
    sockaddr_un address{};
    int directory = -1;
    EndpointAddress() = default;
    EndpointAddress(const EndpointAddress&) = delete;
    EndpointAddress& operator=(const EndpointAddress&) = delete;
    ~EndpointAddress();
    bool fill(const std::string& path);  // false with errno set
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};
bool endpoint_alive(uint32_t value);  // a live endpoint answers a connect

// Retrieval internals (message_queue.cpp).
// Re-arms the listeners once their rest after a failed accept is over;
// returns when that rest ends (monotonic ns), 0 when none is under way. A
// wait on the poll set must not sleep past it.
int64_t next_endpoint_change(ThreadState& thread);
void drain_endpoints(ThreadState& thread, bool readiness_known);
void dispatch_pending_sends(ThreadState& thread);
void rebuild_poll_set(ThreadState& thread);
void forget_window_messages(ThreadState& thread, uint32_t value);
void close_incoming_for(ThreadState& thread, uint32_t value);

// Destroys every window of the thread without messages (thread exit).
void release_thread_windows(ThreadState& thread);
void release_outgoing(ThreadState& thread);

}  // namespace vesk::win32
