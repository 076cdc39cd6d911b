// Modal dialogs from a module's dialog template: the dialog window and its
// controls, WM_INITDIALOG, a modal loop that keeps serving the thread's other
// windows, EndDialog, and the dialog window's own procedure around the
// caller's dialog procedure.
//
// There is no display: dialog units become pixels with fixed base units, the
// owner is remembered but not disabled, and the user is the dialog driver the
// host installed (vesk_win32_ext.h). Without one, the dialog is escaped at once.
//
// Results: EndDialog's value; -1 when the template is missing (a null
// instance finds none: an executable has no registered resources here) or
// malformed, or a control cannot be created (an unregistered class, such as
// the up-down before InitCommonControlsEx); 0 for an owner that is not a
// window, or when a WM_QUIT ends the loop first (it stays queued).
#include <new>

#include "control_internal.h"
#include "dialog_internal.h"
#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

// Pixels per four horizontal and eight vertical dialog units.
constexpr int BASE_UNIT_X = 6;
constexpr int BASE_UNIT_Y = 13;
constexpr int DLG_PROC_SLOT = static_cast<int>(sizeof(LONG_PTR));  // DWLP_DLGPROC

struct DialogRecord : ControlRecord {
    DLGPROC procedure = nullptr;
    HWND owner = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

int pixels_x(short units) {
    return units * BASE_UNIT_X / 4;
}
int pixels_y(short units) {
    return units * BASE_UNIT_Y / 8;
}

// Messages whose dialog-procedure result is the message's result itself.
bool returns_directly(UINT message) {
    return message == WM_INITDIALOG || (message >= 0x0132 && message <= 0x0138) ||  // WM_CTLCOLOR*
           message == 0x0039 || message == 0x002E || message == 0x002F || message == 0x0037;
}

LRESULT default_dialog_processing(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_CLOSE:
            // The close box means Cancel.
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
            return 0;
        case WM_GETTEXT:
            return copy_window_text(window, w_param, l_param);
        case WM_NCDESTROY:
            set_window_internal_data(window, nullptr);
            return 0;
        default:
            return DefWindowProcA(window, message, w_param, l_param);
    }
}

HWND first_tab_stop(HWND dialog) {
    for (HWND control : window_children(dialog)) {
        const DWORD style = window_style(control);
        if ((style & WS_TABSTOP) != 0 && (style & WS_DISABLED) == 0) return control;
    }
    return nullptr;
}

bool create_controls(HWND dialog, HINSTANCE instance, const DialogTemplate& dialog_template) {
    for (const DialogItemTemplate& item : dialog_template.items) {
        const void* creation = item.creation_data.empty() ? nullptr : item.creation_data.data();
        HWND control = CreateWindowExA(item.ex_style, item.class_name.c_str(), item.text.c_str(),
                                       item.style | WS_CHILD, pixels_x(item.x), pixels_y(item.y),
                                       pixels_x(item.width), pixels_y(item.height), dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)),
                                       instance, const_cast<void*>(creation));
        if (control == nullptr) return false;
    }
    return true;
}

// The dialog window with its controls, or null (and nothing left behind).
HWND create_dialog(HINSTANCE instance, const DialogTemplate& dialog_template,
                   DialogRecord* record) {
    const char* class_name =
        dialog_template.class_name.empty() ? DIALOG_CLASS_NAME : dialog_template.class_name.c_str();
    // Owned, not a child: the owner is kept in the record, so an owner on
    // another thread or in another process does not stop the dialog.
    HWND dialog = CreateWindowExA(
        dialog_template.ex_style, class_name, dialog_template.title.c_str(),
        dialog_template.style & ~static_cast<DWORD>(WS_CHILD), pixels_x(dialog_template.x),
        pixels_y(dialog_template.y), pixels_x(dialog_template.width),
        pixels_y(dialog_template.height), nullptr, nullptr, instance, nullptr);
    if (dialog == nullptr) return nullptr;
    set_window_internal_data(dialog, static_cast<ControlRecord*>(record));
    SetWindowLongPtrA(dialog, DLG_PROC_SLOT, reinterpret_cast<LONG_PTR>(record->procedure));
    if (!create_controls(dialog, instance, dialog_template)) {
        const DWORD error = GetLastError();
        record->procedure = nullptr;  // it never saw WM_INITDIALOG, so it hears nothing
        DestroyWindow(dialog);
        SetLastError(error);
        return nullptr;
    }
    return dialog;
}

bool dialog_lasts(HWND dialog, const DialogRecord& record) {
    return !record.ended && own_window(dialog) != nullptr;
}

void escape(HWND dialog, DialogRecord& record) {
    pump_messages();  // what the driver's last actions posted
    if (!dialog_lasts(dialog, record)) return;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    if (dialog_lasts(dialog, record)) {
        record.ended = true;
        record.result = IDCANCEL;
    }
}

void modal_loop(HWND dialog, DialogRecord& record) {
    enter_modal_loop();
    bool driven = true;
    while (dialog_lasts(dialog, record)) {
        // A pending WM_QUIT ends the loop and stays queued for the outer one.
        if (!pump_messages()) break;
        if (!dialog_lasts(dialog, record)) break;
        if (driven) driven = run_dialog_driver(dialog);
        if (!driven) escape(dialog, record);
    }
    leave_modal_loop();
}

INT_PTR run_dialog(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner,
                   DLGPROC procedure, LPARAM init_param) {
    DialogRecord record;
    record.procedure = procedure;
    record.owner = owner;
    HWND dialog = create_dialog(instance, dialog_template, &record);
    if (dialog == nullptr) return -1;
    if ((dialog_template.style & DS_SETFONT) != 0) SendMessageA(dialog, WM_SETFONT, 0, FALSE);
    SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab_stop(dialog)),
                 init_param);
    modal_loop(dialog, record);
    if (own_window(dialog) != nullptr) DestroyWindow(dialog);
    return record.result;
}

}  // namespace

LRESULT CALLBACK dialog_window_procedure(HWND window, UINT message, WPARAM w_param,
                                         LPARAM l_param) {
    DialogRecord* record = record_of<DialogRecord>(window);
    if (record == nullptr || record->procedure == nullptr)
        return default_dialog_processing(window, message, w_param, l_param);
    const INT_PTR handled = record->procedure(window, message, w_param, l_param);
    if (returns_directly(message)) return handled;
    if (handled != FALSE) return GetWindowLongPtrA(window, DWLP_MSGRESULT);
    return default_dialog_processing(window, message, w_param, l_param);
}

}  // namespace vesk::win32

using namespace vesk::win32;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam) {
    if (owner != nullptr && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ResourceData resource{};
    if (!find_resource(instance, templateName, VESK_RT_DIALOG, &resource)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    try {
        DialogTemplate dialog_template;
        if (!parse_dialog_template(resource.data, resource.size, &dialog_template)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        return run_dialog(instance, dialog_template, owner, dialogProc, initParam);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
}

// Only marks the dialog: the modal loop sees the mark before its next message
// and then destroys the dialog, so EndDialog may be called from WM_INITDIALOG.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogRecord* record =
        own_window(dialog) != nullptr ? record_of<DialogRecord>(dialog) : nullptr;
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    record->ended = true;
    record->result = result;
    return TRUE;
}
