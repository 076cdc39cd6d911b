#include "tool_messages.h"

#include <cstdio>

std::string printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown.push_back(c);
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            shown += "\\x";
            shown.push_back(digits[byte >> 4]);
            shown.push_back(digits[byte & 0xf]);
        }
    }
    return shown;
}

void say(const char* command, const std::string& message) {
    std::fprintf(stderr, "vesk %s: %s\n", command, printable(message).c_str());
}

int command_error(const char* command, const std::string& message, int code) {
    say(command, message);
    return code;
}
