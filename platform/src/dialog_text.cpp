// Text for dialogs and controls: template strings (UTF-16) in the process's
// ANSI code page, and cuts that never split a character. Windows leaves the
// cut of a double-byte character at a buffer's end undocumented; the layer
// never leaves a lone lead byte (nor, in UTF-8, part of a sequence).
#include <iconv.h>

#include <cerrno>

#include "code_page.h"
#include "dialog_internal.h"

namespace vesk::win32 {
namespace {

const char* iconv_name(UINT code_page) {
    return code_page == CODE_PAGE_SHIFT_JIS ? "CP932" : "UTF-8";
}

// Bytes of the character that starts at `text[position]`, within `length`.
size_t character_size(const char* text, size_t position, size_t length, UINT code_page) {
    const auto lead = static_cast<unsigned char>(text[position]);
    size_t size = 1;
    if (code_page == CODE_PAGE_SHIFT_JIS) {
        if (IsDBCSLeadByte(lead)) size = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        size = 4;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        size = 2;
    }
    if (code_page != CODE_PAGE_SHIFT_JIS) {
        // A broken sequence counts byte by byte.
        for (size_t i = 1; i < size; ++i) {
            if (position + i >= length ||
                (static_cast<unsigned char>(text[position + i]) & 0xC0) != 0x80)
                return 1;
        }
    }
    return position + size <= length ? size : 1;
}

}  // namespace

size_t ansi_cut_length(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    const UINT code_page = GetACP();
    size_t position = 0;
    while (position < limit) {
        const size_t size = character_size(text, position, length, code_page);
        if (position + size > limit) break;
        position += size;
    }
    return position;
}

size_t copy_ansi_text(const std::string& text, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const size_t count = ansi_cut_length(text.data(), text.size(), capacity - 1);
    text.copy(buffer, count);
    buffer[count] = '\0';
    return count;
}

std::string ansi_from_utf16(const uint16_t* text, size_t length) {
    std::string result;
    if (length == 0) return result;
    iconv_t converter = iconv_open(iconv_name(GetACP()), "UTF-16LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < length; ++i)
            result.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
        return result;
    }
    std::string input;
    for (size_t i = 0; i < length; ++i) {
        input.push_back(static_cast<char>(text[i] & 0xFF));
        input.push_back(static_cast<char>(text[i] >> 8));
    }
    char* in = input.data();
    size_t in_left = input.size();
    char out_buffer[256];
    while (in_left > 0) {
        char* out = out_buffer;
        size_t out_left = sizeof out_buffer;
        const size_t done = iconv(converter, &in, &in_left, &out, &out_left);
        result.append(out_buffer, static_cast<size_t>(out - out_buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            // Not representable or a lone surrogate: the default character.
            result.push_back('?');
            const size_t skip = in_left >= 2 ? 2 : in_left;
            in += skip;
            in_left -= skip;
        }
    }
    iconv_close(converter);
    return result;
}

}  // namespace vesk::win32
