// Window records: creation with its WM_NCCREATE/WM_CREATE handshake,
// destruction (WM_DESTROY, then the children, then WM_NCDESTROY), the
// process-wide handle registry and the per-thread state that owns them.
#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include "message_wire.h"
#include "os.h"

namespace vesk::win32 {
namespace {

// The lock covers only the map; a record that `find_window` hands out is read and written after
// the lock is let go, and its shared reference keeps it alive meanwhile.
struct Registry {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<Window>> windows;
};

Registry& registry() {
    static Registry* instance = new Registry;  // outlives every thread's teardown
    return *instance;
}

// Runs when the thread exits. Windows go first, without messages, which also closes their incoming
// connections and endpoints. Retired connections still waiting to answer are then closed, then the
// outgoing cache, and the state is deleted last.
struct ThreadHolder {
    ThreadState* state = nullptr;
    ~ThreadHolder() {
        if (state == nullptr) return;
        release_thread_windows(*state);
        for (const IncomingConnection& connection : state->retired) close(connection.fd);
        release_outgoing(*state);
        delete state;
        state = nullptr;
    }
};

// `own_window` reads this directly, so a thread that never created state gets null rather than a
// new `ThreadState`.
thread_local ThreadHolder thread_holder;

// Unlinks a window from everything that refers to it; the record itself dies
// with the last shared reference.
void release_window(ThreadState& thread, Window& window) {
    // Only a parent on this thread is found here, so only such a parent has the handle taken out
    // of its child list.
    if (window.parent != nullptr) {
        if (Window* parent = own_window(window.parent)) {
            auto& siblings = parent->children;
            std::erase(siblings, window.handle);
        }
    }
    // Once the window is out of this list, `own_window` returns null for its handle.
    // `CreateWindowExA` relies on that to learn that a procedure destroyed its own window. The
    // listener descriptor also leaves, so the poll set is marked for rebuilding.
    std::erase(thread.windows, &window);
    thread.poll_set_dirty = true;
    thread.readiness_valid = false;
    forget_window_messages(thread, window.value);
    close_incoming_for(thread, window.value);
    close_endpoint(window);
    class_window_count_changed(*window.window_class, -1);
    // Every caller here holds its own shared reference, so `window` stays valid until this
    // function returns.
    registry_erase(window.value);
}

// `destroying` stops a second pass when a procedure calls `DestroyWindow` on its own window. For
// parent P with children A and B the order is: WM_DESTROY P, WM_DESTROY A, WM_NCDESTROY A, release
// A, the same three steps for B, then WM_NCDESTROY P and release P.
void destroy_tree(ThreadState& thread, HWND handle) {
    std::shared_ptr<Window> keep = find_window(handle);
    if (!keep || keep->destroying) return;
    keep->destroying = true;
    call_procedure(*keep, WM_DESTROY, 0, 0);
    // Copied, because each child's release erases it from `keep->children` while the loop runs.
    std::vector<HWND> children = keep->children;
    for (HWND child : children) destroy_tree(thread, child);
    call_procedure(*keep, WM_NCDESTROY, 0, 0);
    release_window(thread, *keep);
}

// The handle and value are still unset; `open_endpoint` picks the value later. HWND_MESSAGE
// becomes a message-only window with no parent, the menu is kept as an id only for WS_CHILD, and
// the extra bytes start zeroed.
std::shared_ptr<Window> new_window(const std::shared_ptr<WindowClass>& window_class, DWORD ex_style,
                                   DWORD style, HWND parent, HMENU menu, HINSTANCE instance) {
    auto window = std::make_shared<Window>();
    window->owner = &current_thread();
    window->window_class = window_class;
    window->procedure = window_class->procedure;
    window->instance = instance;
    window->style = style;
    window->ex_style = ex_style;
    window->message_only = parent == HWND_MESSAGE;
    window->parent = window->message_only ? nullptr : parent;
    if (style & WS_CHILD) window->id = reinterpret_cast<LONG_PTR>(menu);
    window->extra.assign(static_cast<size_t>(window_class->window_extra), 0);
    return window;
}

}  // namespace

ThreadState& current_thread() {
    if (thread_holder.state == nullptr) {
        thread_holder.state = new ThreadState;
        thread_holder.state->thread_id = os::current_thread_id();
    }
    return *thread_holder.state;
}

uint32_t handle_value(HWND window) {
    // Only the low 32 bits of a handle carry meaning; ours never use bit 31.
    uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
    // A value with bit 31 set maps to 0, which every lookup treats as unknown. Higher bits are
    // dropped, so 0x100000005 gives 5.
    return value <= 0x7FFFFFFFu ? value : 0;
}

std::shared_ptr<Window> find_window(HWND window) {
    uint32_t value = handle_value(window);
    if (value == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(value);
    return it == r.windows.end() ? nullptr : it->second;
}

// A linear scan of this thread's own list; only this thread changes that list, so no lock is
// taken.
Window* own_window(HWND window) {
    uint32_t value = handle_value(window);
    if (value == 0 || thread_holder.state == nullptr) return nullptr;
    for (Window* candidate : thread_holder.state->windows)
        if (candidate->value == value) return candidate;
    return nullptr;
}

void registry_insert(const std::shared_ptr<Window>& window) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A record already stored under the same value is replaced.
    r.windows[window->value] = window;
}

void registry_erase(uint32_t value) {
    // `last` is declared before the guard, so it is destroyed after the mutex unlocks.
    std::shared_ptr<Window> last;  // released outside the lock
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(value);
    if (it == r.windows.end()) return;
    last = std::move(it->second);
    r.windows.erase(it);
}

LRESULT call_procedure(Window& window, UINT message, WPARAM w_param, LPARAM l_param) {
    // With no procedure every message answers 0, which `CreateWindowExA` reads as a refused
    // WM_NCCREATE.
    WNDPROC procedure = window.procedure;
    return procedure != nullptr ? procedure(window.handle, message, w_param, l_param) : 0;
}

void release_thread_windows(ThreadState& thread) {
    while (!thread.windows.empty()) {
        // Holds the record across `release_window`, which drops the registry's reference. Each
        // pass removes the back entry, so the loop ends.
        std::shared_ptr<Window> keep = find_window(thread.windows.back()->handle);
        release_window(thread, *thread.windows.back());
    }
}

std::vector<HWND> window_children(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->children : std::vector<HWND>{};
}

// Children are searched in creation order, so among several with the same id the earliest one
// wins.
HWND window_child_by_id(HWND parent, LONG_PTR id) {
    std::shared_ptr<Window> record = find_window(parent);
    if (!record) return nullptr;
    for (HWND child : record->children) {
        std::shared_ptr<Window> child_record = find_window(child);
        if (child_record && child_record->id == id) return child;
    }
    return nullptr;
}

HWND window_parent(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->parent : nullptr;
}

DWORD window_style(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->style : 0;
}

void set_window_style(HWND window, DWORD style) {
    if (std::shared_ptr<Window> record = find_window(window)) record->style = style;
}

void* window_internal_data(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->internal_data : nullptr;
}

void set_window_internal_data(HWND window, void* data) {
    if (std::shared_ptr<Window> record = find_window(window)) record->internal_data = data;
}

std::string window_class_name(HWND window) {
    std::shared_ptr<Window> record = find_window(window);
    return record ? record->window_class->name : std::string{};
}

}  // namespace vesk::win32

using namespace vesk::win32;

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    std::shared_ptr<WindowClass> window_class = find_class(className, instance);
    if (!window_class) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // Children live on their parent's thread: the dialog code builds them there.
    if (parent != nullptr && parent != HWND_MESSAGE && own_window(parent) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((style & WS_CHILD) && (parent == nullptr || parent == HWND_MESSAGE)) {
        SetLastError(ERROR_CODE_TOP_LEVEL_WITH_CHILD);
        return nullptr;
    }
    std::shared_ptr<Window> window =
        new_window(window_class, exStyle, style, parent, menu, instance);
    // Nothing has been registered yet, so a failure here leaves nothing to undo.
    if (!open_endpoint(*window)) return nullptr;
    window->handle = handle_from_value(window->value);
    ThreadState& thread = current_thread();
    // Registration comes before any message is sent, so the procedure can already reach itself and
    // its parent through its handle.
    registry_insert(window);
    thread.windows.push_back(window.get());
    thread.poll_set_dirty = true;
    thread.readiness_valid = false;
    class_window_count_changed(*window_class, 1);
    if (Window* parent_record = own_window(window->parent))
        parent_record->children.push_back(window->handle);

    HWND handle = window->handle;
    // The fields follow CREATESTRUCTA's layout, which lists the arguments in nearly reverse order.
    // The parent is passed as given, so HWND_MESSAGE stays visible to the procedure.
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // A refused WM_NCCREATE gets only WM_NCDESTROY, not WM_DESTROY. It is skipped when the
    // procedure already destroyed the window.
    if (!call_procedure(*window, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
        if (own_window(handle) != nullptr) {
            window->destroying = true;
            call_procedure(*window, WM_NCDESTROY, 0, 0);
            release_window(thread, *window);
        }
        return nullptr;
    }
    if (own_window(handle) == nullptr) return nullptr;
    // A -1 from WM_CREATE runs the full destruction, children included.
    if (call_procedure(*window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        destroy_tree(thread, handle);
        return nullptr;
    }
    // The procedure may have destroyed its window during WM_CREATE.
    return own_window(handle) != nullptr ? handle : nullptr;
}

BOOL DestroyWindow(HWND window) {
    if (own_window(window) == nullptr) {
        // A window of another thread exists but cannot be destroyed from here, so the error is
        // ERROR_ACCESS_DENIED rather than an invalid handle.
        SetLastError(find_window(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    destroy_tree(current_thread(), window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    uint32_t value = handle_value(window);
    if (value == 0) return FALSE;
    // Checks run from cheapest to dearest: this process's registry, then a cached outgoing
    // connection, then a fresh connect to the endpoint.
    if (find_window(window)) return TRUE;
    // A connection this thread holds answers without a new connect, which
    // would wake the window's thread each time (a client asks often while it
    // waits for its server).
    if (outgoing_alive(current_thread(), value) == 1) return TRUE;
    return endpoint_alive(value) ? TRUE : FALSE;
}
