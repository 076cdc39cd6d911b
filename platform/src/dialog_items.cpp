// The dialog-item functions: each finds the control by its id among the
// dialog's children and talks to it through its own messages, so subclassed
// controls see every request.
#include <climits>
#include <string>

#include "control_internal.h"
#include "dialog_internal.h"

using namespace vesk::win32;

HWND GetDlgItem(HWND dialog, int id) {
    HWND control = window_child_by_id(dialog, static_cast<LONG_PTR>(id));
    if (control == nullptr) SetLastError(static_cast<DWORD>(ERROR_CODE_CONTROL_ID_NOT_FOUND));
    return control;
}

int GetDlgCtrlID(HWND control) {
    if (window_parent(control) == nullptr) return 0;  // only child windows have ids
    return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? SendMessageA(control, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return FALSE;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return FALSE;
    return SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

// `maxCount` counts bytes including the terminating zero; a longer text is
// cut without splitting a character (the controls' WM_GETTEXT does that).
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount) {
    if (buffer == nullptr || maxCount <= 0) return 0;
    buffer[0] = '\0';
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return 0;
    return static_cast<UINT>(SendMessageA(control, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                          reinterpret_cast<LPARAM>(buffer)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    const std::string text =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

// Reads the control's text as a decimal number: leading blanks are skipped,
// a '-' counts only when `isSigned`, at least one digit must follow, and the
// number ends at the first character that is not a digit. A text with no
// digits, or a value beyond INT_MIN..INT_MAX (signed) or UINT_MAX (unsigned),
// fails: the result is 0 and *translated FALSE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated != nullptr) *translated = FALSE;
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return 0;
    const int length = static_cast<int>(SendMessageA(control, WM_GETTEXTLENGTH, 0, 0));
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    SendMessageA(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));

    const char* p = text.c_str();
    while (*p == ' ') ++p;
    bool negative = false;
    if (isSigned && *p == '-') {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > UINT_MAX) return 0;
    }
    long long result = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    if (isSigned && (result > INT_MAX || result < INT_MIN)) return 0;
    if (translated != nullptr) *translated = TRUE;
    return isSigned ? static_cast<UINT>(static_cast<int>(result)) : static_cast<UINT>(value);
}
