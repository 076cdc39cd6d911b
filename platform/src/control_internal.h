// Internal parts of the layer's dialog controls and dialog windows: the
// records they keep in a window's internal data, the class names, and
// message numbers the public header does not carry.
#pragma once

#include <string>

#include "win32.h"
#include "window_internal.h"

namespace vesk::win32 {

// What a dialog or control keeps in its window's internal data.
struct ControlRecord {
    virtual ~ControlRecord() = default;
};

// The record of `window` if it is of type T, else null.
template <typename T>
T* record_of(HWND window) {
    return dynamic_cast<T*>(static_cast<ControlRecord*>(window_internal_data(window)));
}

constexpr char DIALOG_CLASS_NAME[] = "#32770";
constexpr char BUTTON_CLASS_NAME[] = "BUTTON";
constexpr char EDIT_CLASS_NAME[] = "EDIT";
constexpr char STATIC_CLASS_NAME[] = "STATIC";

// Documented values of messages and keys the public header leaves out.
constexpr UINT EM_GET_SEL = 0x00B0;
constexpr UINT EM_SET_SEL = 0x00B1;
constexpr UINT EM_REPLACE_SEL = 0x00C2;
constexpr UINT EM_GET_LIMIT_TEXT = 0x00D5;
constexpr UINT WM_NEXT_DLG_CTL = 0x0028;
constexpr UINT CHAR_BACKSPACE = 0x08;
constexpr DWORD BUTTON_TYPE_AUTO_RADIO = 0x9;
constexpr DWORD BUTTON_TYPE_THREE_STATE = 0x5;
constexpr DWORD BUTTON_TYPE_AUTO_THREE_STATE = 0x6;
constexpr DWORD BUTTON_TYPE_RADIO = 0x4;
constexpr DWORD UP_DOWN_WRAP = 0x0001;  // UDS_WRAP
constexpr int ERROR_CODE_CONTROL_ID_NOT_FOUND = 1421;

// Window procedures of the predefined classes.
LRESULT CALLBACK button_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT CALLBACK edit_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT CALLBACK static_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT CALLBACK updown_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
LRESULT CALLBACK dialog_window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);

// WM_GETTEXT for the layer's controls: the window's text, cut without
// splitting a character of the ANSI code page.
LRESULT copy_window_text(HWND window, WPARAM capacity, LPARAM buffer);

// Notifies the control's parent with WM_COMMAND (id, code) and the control's handle.
void notify_parent(HWND control, WORD code);

// The up-down control's size from its creation, for arrow clicks.
bool updown_size(HWND updown, int* width, int* height);

}  // namespace vesk::win32
