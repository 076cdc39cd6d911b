// Per-window data reached through Get/SetWindowLongPtrA, window procedures
// (default, chained) and the window text, which travels through WM_SETTEXT and
// WM_GETTEXT so that subclassed and control procedures see every change.
#include <cstring>

#include "dialog_internal.h"
#include "window_internal.h"

namespace vesk::win32 {
namespace {

// Get/SetWindowLongPtrA pass through window_long, which looks up the window record and lets
// access_slot read the old value of one index and, when a write is given, store the new one.
// Window text is never set or read directly: SetWindowTextA and GetWindowTextA send WM_SETTEXT and
// WM_GETTEXT to the window's procedure, and DefWindowProcA is where the text is finally stored or
// copied out. A name pointer below 0x10000 is taken as a resource id, not a string.
bool is_resource_name(LPCSTR text) {
    return reinterpret_cast<uintptr_t>(text) < 0x10000;
}

// Reads or replaces one slot; returns false for an index the window lacks.
bool access_slot(Window& window, int index, LONG_PTR* read, const LONG_PTR* write) {
    LONG_PTR* field = nullptr;
    switch (index) {
        case GWLP_USERDATA:
            field = &window.user_data;
            break;
        case GWLP_ID:
            field = &window.id;
            break;
        case GWLP_WNDPROC:
            // The token handed out is the procedure itself; CallWindowProcA calls it.
            *read = reinterpret_cast<LONG_PTR>(window.procedure);
            if (write) window.procedure = reinterpret_cast<WNDPROC>(*write);
            return true;
        case GWLP_HINSTANCE:
            *read = reinterpret_cast<LONG_PTR>(window.instance);
            if (write) window.instance = reinterpret_cast<HINSTANCE>(*write);
            return true;
        // The parent can be read but not written: a write returns false, so SetWindowLongPtrA
        // fails with ERROR_CODE_INVALID_INDEX.
        case INDEX_PARENT:
            *read = reinterpret_cast<LONG_PTR>(window.parent);
            return write == nullptr;
        case INDEX_STYLE:
            *read = static_cast<LONG_PTR>(window.style);
            if (write) window.style = static_cast<DWORD>(*write);
            return true;
        case INDEX_EX_STYLE:
            *read = static_cast<LONG_PTR>(window.ex_style);
            if (write) window.ex_style = static_cast<DWORD>(*write);
            return true;
        default:
            // The index is a byte offset into the extra bytes: with 16 of them and an 8-byte
            // LONG_PTR, 0 through 8 are valid and 12 fails, as 12 + 8 > 16. memcpy allows offsets
            // that are not aligned.
            if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > window.extra.size())
                return false;
            std::memcpy(read, window.extra.data() + index, sizeof(LONG_PTR));
            if (write) std::memcpy(window.extra.data() + index, write, sizeof(LONG_PTR));
            return true;
    }
    *read = *field;
    if (write) *field = *write;
    return true;
}

LONG_PTR window_long(HWND handle, int index, const LONG_PTR* write) {
    // The shared_ptr keeps the record alive while the slot is read or written.
    std::shared_ptr<Window> window = find_window(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (!access_slot(*window, index, &previous, write)) {
        SetLastError(ERROR_CODE_INVALID_INDEX);
        return 0;
    }
    // Success leaves the last error alone: a caller that needs to tell a stored
    // zero from a failure clears it first, as on Windows.
    return previous;
}

}  // namespace
}  // namespace vesk::win32

using namespace vesk::win32;

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    return window_long(window, index, nullptr);
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    return window_long(window, index, &value);
}

LRESULT CallWindowProcA(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The token from GWLP_WNDPROC is the procedure itself, so it is called directly; a null one
    // gives 0.
    return previous != nullptr ? previous(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Window> record = find_window(window);
    if (!record) return 0;
    switch (message) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // A resource id given as the name leaves the text empty, since it points to no string.
            if (create != nullptr && create->lpszName != nullptr &&
                !is_resource_name(create->lpszName))
                record->text = create->lpszName;
            return TRUE;
        }
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            // A null text clears the window's text.
            record->text = text != nullptr ? text : "";
            return TRUE;
        }
        case WM_GETTEXT:
            // A cut never leaves a lone lead byte of the ANSI code page.
            return static_cast<LRESULT>(copy_ansi_text(
                record->text, reinterpret_cast<char*>(lParam), static_cast<size_t>(wParam)));
        case WM_GETTEXTLENGTH:
            // The length in bytes, without the terminating NUL.
            return static_cast<LRESULT>(record->text.size());
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    // Checked first, so a bad handle gets ERROR_INVALID_WINDOW_HANDLE before any message is sent.
    if (find_window(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int maxCount) {
    if (buffer == nullptr || maxCount <= 0) return 0;
    // Cleared first, so the caller reads an empty string when the window is gone or its procedure
    // copies nothing.
    buffer[0] = '\0';
    if (find_window(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The result is the count the procedure returns for WM_GETTEXT, which DefWindowProcA takes
    // from copy_ansi_text.
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
    if (find_window(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}
