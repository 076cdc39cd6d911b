// BUTTON: push buttons, check boxes and group boxes. A click is a button-down
// and button-up on the control; BM_CLICK makes one. The parent hears of it by
// WM_COMMAND with BN_CLICKED, after an automatic check box has toggled.
#include <new>

#include "control_internal.h"

namespace vesk::win32 {
namespace {

struct ButtonRecord : ControlRecord {
    UINT check = BST_UNCHECKED;
    bool pressed = false;
};

DWORD button_type(HWND window) {
    return window_style(window) & BS_TYPEMASK;
}

bool has_check_state(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BUTTON_TYPE_THREE_STATE ||
           type == BUTTON_TYPE_AUTO_THREE_STATE || type == BUTTON_TYPE_RADIO ||
           type == BUTTON_TYPE_AUTO_RADIO;
}

void toggle_after_click(ButtonRecord& button, DWORD type) {
    if (type == BS_AUTOCHECKBOX) {
        button.check = button.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BUTTON_TYPE_AUTO_THREE_STATE) {
        button.check = (button.check + 1) % 3;
    } else if (type == BUTTON_TYPE_AUTO_RADIO) {
        button.check = BST_CHECKED;
    }
}

void release_click(HWND window, ButtonRecord& button) {
    if (!button.pressed) return;
    button.pressed = false;
    toggle_after_click(button, button_type(window));
    notify_parent(window, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK button_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    ButtonRecord* button = record_of<ButtonRecord>(window);
    switch (message) {
        case WM_NCCREATE: {
            auto* created = new (std::nothrow) ButtonRecord;
            if (created == nullptr) return FALSE;
            set_window_internal_data(window, static_cast<ControlRecord*>(created));
            return DefWindowProcA(window, message, w_param, l_param);
        }
        case WM_NCDESTROY:
            set_window_internal_data(window, nullptr);
            delete button;
            return 0;
        case WM_GETTEXT:
            return copy_window_text(window, w_param, l_param);
        case BM_GETCHECK:
            return button != nullptr && has_check_state(button_type(window)) ? button->check
                                                                             : BST_UNCHECKED;
        case BM_SETCHECK:
            // The state is kept as given; a two-state box shown BST_INDETERMINATE
            // reads back as such, which is not BST_CHECKED.
            if (button != nullptr && has_check_state(button_type(window)))
                button->check = w_param & 0x3;
            return 0;
        case BM_CLICK:
            SendMessageA(window, WM_LBUTTONDOWN, 0, 0);
            SendMessageA(window, WM_LBUTTONUP, 0, 0);
            return 0;
        case WM_LBUTTONDOWN:
            // A group box is a frame, not a button; a disabled button takes no clicks.
            if (button != nullptr && button_type(window) != BS_GROUPBOX &&
                (window_style(window) & WS_DISABLED) == 0)
                button->pressed = true;
            return 0;
        case WM_LBUTTONUP:
            if (button != nullptr) release_click(window, *button);
            return 0;
        default:
            return DefWindowProcA(window, message, w_param, l_param);
    }
}

LRESULT CALLBACK static_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    if (message == WM_GETTEXT) return copy_window_text(window, w_param, l_param);
    return DefWindowProcA(window, message, w_param, l_param);
}

}  // namespace vesk::win32
