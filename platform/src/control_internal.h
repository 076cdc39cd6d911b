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

constexpr char kDialogClassName[] = "#32770";
constexpr char kButtonClassName[] = "BUTTON";
constexpr char kEditClassName[] = "EDIT";
constexpr char kStaticClassName[] = "STATIC";

// Documented values of messages and keys the public header leaves out.
constexpr UINT kEmGetSel = 0x00B0;
constexpr UINT kEmSetSel = 0x00B1;
constexpr UINT kEmReplaceSel = 0x00C2;
constexpr UINT kEmGetLimitText = 0x00D5;
constexpr UINT kWmNextDlgCtl = 0x0028;
constexpr UINT kCharBackspace = 0x08;
constexpr DWORD kButtonTypeAutoRadio = 0x9;
constexpr DWORD kButtonTypeThreeState = 0x5;
constexpr DWORD kButtonTypeAutoThreeState = 0x6;
constexpr DWORD kButtonTypeRadio = 0x4;
constexpr DWORD kUpDownWrap = 0x0001;  // UDS_WRAP
constexpr int kErrorControlIdNotFound = 1421;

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
