// The predefined control classes and the dialog class exist from the moment
// the layer is loaded, as the system's classes do on Windows. The up-down
// control belongs to the common controls: its class exists only once the
// process has asked for it with InitCommonControlsEx.
#include "control_internal.h"
#include "dialog_internal.h"

namespace vesk::win32 {
namespace {

// DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER.
constexpr int DIALOG_WINDOW_EXTRA = 3 * static_cast<int>(sizeof(LONG_PTR));

ATOM register_class(const char* name, WNDPROC procedure, int window_extra) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.cbWndExtra = window_extra;
    window_class.lpszClassName = name;
    return register_system_class(window_class);
}

__attribute__((constructor)) void register_predefined_classes() {
    register_class(DIALOG_CLASS_NAME, dialog_window_procedure, DIALOG_WINDOW_EXTRA);
    register_class(BUTTON_CLASS_NAME, button_procedure, 0);
    register_class(EDIT_CLASS_NAME, edit_procedure, 0);
    register_class(STATIC_CLASS_NAME, static_procedure, 0);
}

}  // namespace

LRESULT copy_window_text(HWND window, WPARAM capacity, LPARAM buffer) {
    std::shared_ptr<Window> record = find_window(window);
    if (!record) return 0;
    return static_cast<LRESULT>(
        copy_ansi_text(record->text, reinterpret_cast<char*>(buffer), capacity));
}

void notify_parent(HWND control, WORD code) {
    HWND parent = window_parent(control);
    if (parent == nullptr) return;
    const auto id = static_cast<WORD>(GetWindowLongPtrA(control, GWLP_ID));
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

}  // namespace vesk::win32

using namespace vesk::win32;

// Only the up-down class is provided; other common controls are not part of
// the layer and are answered as done, since nothing here creates them.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
    if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((controls->dwICC & ICC_UPDOWN_CLASS) != 0 &&
        find_class(UPDOWN_CLASSA, nullptr) == nullptr) {
        // Another thread may have registered it meanwhile.
        if (register_class(UPDOWN_CLASSA, updown_procedure, 0) == 0 &&
            GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return FALSE;
    }
    return TRUE;
}
