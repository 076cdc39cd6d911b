// msctls_updown32: a position within a range, changed by its two arrows. With
// UDS_SETBUDDYINT the buddy window shows the position as text (with thousands
// separators unless UDS_NOTHOUSANDS), and the position is read back from that
// text before each change and by UDM_GETPOS32, so what the user typed counts.
// UDS_AUTOBUDDY takes the control created just before as the buddy. Without
// a display nothing is laid out, so UDS_ALIGNRIGHT moves nothing; the arrows
// are the upper and lower halves of the control's created size.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "control_internal.h"

namespace vesk::win32 {
namespace {

struct UpDownRecord : ControlRecord {
    int lower = 100;  // the control's documented default range, 100 down to 0
    int upper = 0;
    int position = 0;
    HWND buddy = nullptr;
    int width = 0;
    int height = 0;
};

int clamp_to_range(const UpDownRecord& updown, long long value) {
    const long long low = std::min(updown.lower, updown.upper);
    const long long high = std::max(updown.lower, updown.upper);
    return static_cast<int>(std::clamp(value, low, high));
}

std::string format_position(int value, bool thousands) {
    const std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        if (thousands && i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

bool sets_buddy_text(HWND window, const UpDownRecord& updown) {
    return (window_style(window) & UDS_SETBUDDYINT) != 0 && updown.buddy != nullptr;
}

void show_position(HWND window, const UpDownRecord& updown) {
    if (!sets_buddy_text(window, updown)) return;
    const bool thousands = (window_style(window) & UDS_NOTHOUSANDS) == 0;
    const std::string text = format_position(updown.position, thousands);
    SendMessageA(updown.buddy, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The buddy's text as a position: optional blanks, sign, digits and
// separators; false when it is not a number within the range.
bool read_buddy(HWND window, const UpDownRecord& updown, int* value) {
    if (!sets_buddy_text(window, updown)) return false;
    char text[64] = {};
    SendMessageA(updown.buddy, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    std::string digits;
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p == '-') digits.push_back(*p++);
    for (; *p != '\0'; ++p) {
        if (*p == ',') continue;
        if (*p < '0' || *p > '9') return false;
        digits.push_back(*p);
    }
    if (digits.empty() || digits == "-" || digits.size() > 12) return false;
    const long long number = std::strtoll(digits.c_str(), nullptr, 10);
    if (number != clamp_to_range(updown, number)) return false;
    *value = static_cast<int>(number);
    return true;
}

void step(HWND window, UpDownRecord& updown, bool up_arrow) {
    int typed = 0;
    if (read_buddy(window, updown, &typed)) updown.position = typed;
    // The up arrow moves toward the upper bound, whichever way the range runs.
    const int direction = (updown.upper >= updown.lower) == up_arrow ? 1 : -1;
    long long next = static_cast<long long>(updown.position) + direction;
    const int low = std::min(updown.lower, updown.upper);
    const int high = std::max(updown.lower, updown.upper);
    if ((window_style(window) & UP_DOWN_WRAP) != 0) {
        if (next > high) next = low;
        if (next < low) next = high;
    }
    updown.position = clamp_to_range(updown, next);
    show_position(window, updown);
}

HWND previous_sibling(HWND window) {
    const std::vector<HWND> siblings = window_children(window_parent(window));
    const auto self = std::find(siblings.begin(), siblings.end(), window);
    return self == siblings.end() || self == siblings.begin() ? nullptr : *(self - 1);
}

LRESULT create(HWND window, LPARAM l_param) {
    auto* updown = new (std::nothrow) UpDownRecord;
    if (updown == nullptr) return FALSE;
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(l_param);
    updown->width = create->cx;
    updown->height = create->cy;
    if ((create->style & UDS_AUTOBUDDY) != 0) updown->buddy = previous_sibling(window);
    set_window_internal_data(window, static_cast<ControlRecord*>(updown));
    return DefWindowProcA(window, WM_NCCREATE, 0, l_param);
}

}  // namespace

bool updown_size(HWND window, int* width, int* height) {
    const UpDownRecord* updown = record_of<UpDownRecord>(window);
    if (updown == nullptr) return false;
    *width = updown->width;
    *height = updown->height;
    return true;
}

LRESULT CALLBACK updown_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    if (message == WM_NCCREATE) return create(window, l_param);
    UpDownRecord* updown = record_of<UpDownRecord>(window);
    if (updown == nullptr) return DefWindowProcA(window, message, w_param, l_param);
    switch (message) {
        case WM_NCDESTROY:
            set_window_internal_data(window, nullptr);
            delete updown;
            return 0;
        case UDM_SETRANGE32:
            updown->lower = static_cast<int>(w_param);
            updown->upper = static_cast<int>(l_param);
            return 0;
        case UDM_GETRANGE32:
            if (w_param != 0) *reinterpret_cast<int*>(w_param) = updown->lower;
            if (l_param != 0) *reinterpret_cast<int*>(l_param) = updown->upper;
            return 0;
        case UDM_SETPOS32: {
            const int previous = updown->position;
            updown->position = clamp_to_range(*updown, static_cast<int>(l_param));
            show_position(window, *updown);
            return previous;
        }
        case UDM_GETPOS32: {
            int typed = 0;
            const bool valid = read_buddy(window, *updown, &typed);
            if (valid) updown->position = typed;
            if (l_param != 0)
                *reinterpret_cast<BOOL*>(l_param) = sets_buddy_text(window, *updown) && !valid;
            return updown->position;
        }
        case UDM_SETBUDDY: {
            HWND previous = updown->buddy;
            updown->buddy = reinterpret_cast<HWND>(w_param);
            return reinterpret_cast<LRESULT>(previous);
        }
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(updown->buddy);
        case WM_LBUTTONDOWN:
            // The upper half of the control is the up arrow.
            if ((window_style(window) & WS_DISABLED) == 0)
                step(window, *updown, static_cast<short>(HIWORD(l_param)) < updown->height / 2);
            return 0;
        case WM_KEYDOWN:
            if ((window_style(window) & UDS_ARROWKEYS) != 0 &&
                (w_param == VK_UP || w_param == VK_DOWN))
                step(window, *updown, w_param == VK_UP);
            return 0;
        default:
            return DefWindowProcA(window, message, w_param, l_param);
    }
}

}  // namespace vesk::win32
