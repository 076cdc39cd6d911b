/*
 * Builds the tool's standard-error lines. printable() escapes control bytes, say() prefixes the
 * command name, command_error() also returns the exit code, and message_box_line() joins a box's
 * caption and text through the plug-in text table.
 */
#include "tool_messages.h"

#include <cstdio>

#include "plugin_texts.h"

std::string printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x20 up are kept, except DEL. For example, ESC (0x1b) becomes \x1b, from the
        // high nibble digits[1] and the low nibble digits[11].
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

std::string count_of(long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string message_box_line(const char* caption, const char* text) {
    // A null or empty caption is shown as vesk_srv, and a null text is shown as empty.
    const std::string shown_caption = caption != nullptr && *caption != '\0' ? caption : "vesk_srv";
    return plugin_text_for_user(shown_caption) + ": " +
           plugin_text_for_user(text != nullptr ? text : "");
}
