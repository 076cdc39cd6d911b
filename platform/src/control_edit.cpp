// EDIT, single line: text with a selection, typed characters (WM_CHAR),
// backspace, EM_SETSEL / EM_REPLACESEL, the typing limit, and ES_NUMBER,
// which refuses typed non-digits (a paste or WM_SETTEXT still gets anything
// in, as on Windows). Characters of the ANSI code page that take several
// bytes arrive as one WM_CHAR per byte and are inserted once complete.
#include <algorithm>
#include <new>

#include "code_page.h"
#include "control_internal.h"
#include "dialog_internal.h"

namespace vesk::win32 {
namespace {

// The typing limit of a new single-line edit control.
constexpr size_t DEFAULT_LIMIT = 30000;

struct EditRecord : ControlRecord {
    size_t selection_start = 0;
    size_t selection_end = 0;
    size_t limit = DEFAULT_LIMIT;
    std::string pending;  // the leading bytes of a multi-byte character
};

std::string& text_of(HWND window) {
    return own_window(window)->text;
}

// Bytes a character takes, judged from its first byte.
size_t character_length(unsigned char lead) {
    if (ansi_code_page() == CODE_PAGE_SHIFT_JIS) return IsDBCSLeadByte(lead) ? 2 : 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Start of the character that ends at `position`, found by scanning forward.
size_t previous_character(const std::string& text, size_t position) {
    size_t start = 0;
    for (size_t at = 0; at < position;) {
        start = at;
        at += std::min(character_length(static_cast<unsigned char>(text[at])), position - at);
    }
    return start;
}

void replace_selection(HWND window, EditRecord& edit, const std::string& insert) {
    std::string& text = text_of(window);
    text.replace(edit.selection_start, edit.selection_end - edit.selection_start, insert);
    edit.selection_start += insert.size();
    edit.selection_end = edit.selection_start;
    notify_parent(window, EN_CHANGE);
}

void backspace(HWND window, EditRecord& edit) {
    if (edit.selection_start == edit.selection_end) {
        if (edit.selection_start == 0) return;
        edit.selection_start = previous_character(text_of(window), edit.selection_start);
    }
    replace_selection(window, edit, {});
}

void type_character(HWND window, EditRecord& edit, unsigned char byte) {
    if (byte == CHAR_BACKSPACE) {
        edit.pending.clear();
        backspace(window, edit);
        return;
    }
    if (byte < 0x20) return;  // Enter, Tab and other control characters: not text here
    edit.pending.push_back(static_cast<char>(byte));
    if (edit.pending.size() < character_length(static_cast<unsigned char>(edit.pending[0]))) return;
    std::string character;
    character.swap(edit.pending);
    if ((window_style(window) & ES_NUMBER) != 0 &&
        !(character.size() == 1 && byte >= '0' && byte <= '9'))
        return;  // Windows refuses it with a balloon tip
    const size_t selected = edit.selection_end - edit.selection_start;
    if (text_of(window).size() - selected + character.size() > edit.limit) return;
    replace_selection(window, edit, character);
}

void set_selection(HWND window, EditRecord& edit, WPARAM start, LPARAM end) {
    const size_t length = text_of(window).size();
    if (static_cast<int>(start) == -1) {  // remove the selection, keep the caret
        edit.selection_start = edit.selection_end;
        return;
    }
    size_t from = std::min<size_t>(start, length);
    size_t to = end < 0 ? length : std::min<size_t>(static_cast<size_t>(end), length);
    if (from > to) std::swap(from, to);
    edit.selection_start = from;
    edit.selection_end = to;
}

}  // namespace

LRESULT CALLBACK edit_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    EditRecord* edit = record_of<EditRecord>(window);
    if (message == WM_NCCREATE) {
        auto* created = new (std::nothrow) EditRecord;
        if (created == nullptr) return FALSE;
        set_window_internal_data(window, static_cast<ControlRecord*>(created));
        return DefWindowProcA(window, message, w_param, l_param);
    }
    if (edit == nullptr || own_window(window) == nullptr)
        return DefWindowProcA(window, message, w_param, l_param);
    switch (message) {
        case WM_NCDESTROY:
            set_window_internal_data(window, nullptr);
            delete edit;
            return 0;
        case WM_SETTEXT:
            DefWindowProcA(window, message, w_param, l_param);
            edit->selection_start = edit->selection_end = 0;
            edit->pending.clear();
            notify_parent(window, EN_CHANGE);
            return TRUE;
        case WM_GETTEXT:
            return copy_window_text(window, w_param, l_param);
        case WM_CHAR:
            type_character(window, *edit, static_cast<unsigned char>(w_param));
            return 0;
        case EM_GET_SEL:
            if (w_param != 0)
                *reinterpret_cast<DWORD*>(w_param) = static_cast<DWORD>(edit->selection_start);
            if (l_param != 0)
                *reinterpret_cast<DWORD*>(l_param) = static_cast<DWORD>(edit->selection_end);
            return MAKELONG(edit->selection_start, edit->selection_end);
        case EM_SET_SEL:
            set_selection(window, *edit, w_param, l_param);
            return 0;
        case EM_REPLACE_SEL: {
            const char* text = reinterpret_cast<const char*>(l_param);
            replace_selection(window, *edit, text != nullptr ? text : "");
            return 0;
        }
        case EM_LIMITTEXT:
            edit->limit = w_param != 0 ? static_cast<size_t>(w_param) : 0x7FFFFFFE;
            return 0;
        case EM_GET_LIMIT_TEXT:
            return static_cast<LRESULT>(edit->limit);
        default:
            return DefWindowProcA(window, message, w_param, l_param);
    }
}

}  // namespace vesk::win32
