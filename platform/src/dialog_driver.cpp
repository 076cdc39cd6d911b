// The dialog driver: without a display, the host plays the user. The helpers
// act only through the controls' own messages, the way mouse and keyboard
// input reaches them on Windows, so a dialog's code sees what a user's
// actions would give it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "control_internal.h"
#include "dialog_internal.h"
#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

// Sent as the button-down's key state, saying the left button is held; the button-up passes 0
// because nothing is held once it is released.
constexpr WPARAM LEFT_BUTTON = 0x0001;  // MK_LBUTTON

// Guards g_driver and g_context together, so a reader never sees one driver paired with another's
// context.
std::mutex g_lock;
VeskDialogDriver g_driver = nullptr;
void* g_context = nullptr;

// The helpers refuse any handle for which own_window finds no window record.
bool is_live(HWND window) {
    return own_window(window) != nullptr;
}

// MAKELONG puts x in the low word and y in the high word. Both messages are sent, not posted, so
// the control has handled the whole click before this returns.
void click_at(HWND window, int x, int y) {
    const LPARAM point = MAKELONG(x, y);
    SendMessageA(window, WM_LBUTTONDOWN, LEFT_BUTTON, point);
    SendMessageA(window, WM_LBUTTONUP, 0, point);
}

}  // namespace

// The pair is copied under the lock and the driver runs after the lock is released, so a driver
// that calls vesk_set_dialog_driver does not lock the mutex it already holds.
bool run_dialog_driver(HWND dialog) {
    VeskDialogDriver driver = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        driver = g_driver;
        context = g_context;
    }
    return driver != nullptr && driver(context, dialog) != FALSE;
}

}  // namespace vesk::win32

using namespace vesk::win32;

void vesk_set_dialog_driver(VeskDialogDriver driver, void* context) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_driver = driver;
    g_context = context;
}

// Fills at most `capacity` entries but returns the full child count, so a call with null or 0
// gives the size. Each entry is zeroed first, so strncpy's limit of size - 1 always leaves a
// terminating zero.
UINT vesk_dialog_controls(HWND dialog, VeskDialogControl* controls, UINT capacity) {
    const std::vector<HWND> children = window_children(dialog);
    const UINT count = static_cast<UINT>(children.size());
    for (UINT i = 0; i < count && i < capacity && controls != nullptr; ++i) {
        VeskDialogControl& entry = controls[i];
        entry = {};
        entry.window = children[i];
        entry.id = GetDlgCtrlID(children[i]);
        const std::string class_name = window_class_name(children[i]);
        std::strncpy(entry.class_name, class_name.c_str(), sizeof entry.class_name - 1);
        entry.style = window_style(children[i]);
        entry.ex_style = static_cast<DWORD>(GetWindowLongPtrA(children[i], INDEX_EX_STYLE));
    }
    return count;
}

BOOL vesk_dialog_click(HWND control) {
    if (!is_live(control)) return FALSE;
    SendMessageA(control, BM_CLICK, 0, 0);
    return TRUE;
}

BOOL vesk_dialog_type_text(HWND control, const char* text, BOOL replace) {
    if (!is_live(control) || text == nullptr) return FALSE;
    if (replace) {
        // Selecting everything makes the first typed character replace the old text. An empty text
        // types nothing, so a backspace clears the selection instead.
        SendMessageA(control, EM_SET_SEL, 0, -1);
        if (*text == '\0') SendMessageA(control, WM_CHAR, CHAR_BACKSPACE, 1);
    }
    for (const char* p = text; *p != '\0'; ++p)
        SendMessageA(control, WM_CHAR, static_cast<unsigned char>(*p), 1);
    return TRUE;
}

BOOL vesk_dialog_paste_text(HWND control, const char* text) {
    if (!is_live(control) || text == nullptr) return FALSE;
    SendMessageA(control, EM_SET_SEL, 0, -1);
    SendMessageA(control, EM_REPLACE_SEL, TRUE, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

BOOL vesk_dialog_spin(HWND updown, int delta) {
    int width = 0;
    int height = 0;
    if (!is_live(updown) || !updown_size(updown, &width, &height)) return FALSE;
    // A positive delta clicks the top row; otherwise the bottom row. For example, height 20 gives
    // y 19, and delta -3 gives three clicks at (width / 2, 19). A delta of 0 clicks nothing but
    // still returns TRUE.
    const int y = delta > 0 ? 0 : std::max(height - 1, 1);
    for (int i = 0; i < std::abs(delta); ++i) click_at(updown, width / 2, y);
    return TRUE;
}

BOOL vesk_dialog_drop_files(HWND window, const char* const* paths, UINT count) {
    if (!is_live(window) || paths == nullptr || count == 0) return FALSE;
    if ((GetWindowLongPtrA(window, INDEX_EX_STYLE) & WS_EX_ACCEPTFILES) == 0) return FALSE;
    std::vector<std::string> files;
    // The copy can throw on allocation; that is reported as FALSE.
    try {
        files.assign(paths, paths + count);
    } catch (...) {
        return FALSE;
    }
    HDROP drop = make_drop(files);
    if (drop == nullptr) return FALSE;
    // A posted drop belongs to the receiver, which releases it with DragFinish. If the post fails,
    // the handle is released here.
    if (!PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) {
        DragFinish(drop);
        return FALSE;
    }
    return TRUE;
}
