// Names for the cases of parameterised tests. GoogleTest takes letters,
// digits and '_' only and otherwise numbers the cases, and CTest would then
// name each test by the bytes of its parameter; a name made of the case's own
// values says which case failed.
#pragma once

#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "common/format_table.h"

namespace test_support {

// `text` as a name part: letters and digits kept, a space as '_', '-' as
// "minus", ',' ".", '/' as "comma", "dot", "slash", any other byte as 'x' and
// its two hex digits; "empty" for an empty text.
inline std::string name_part(const std::string& text) {
    if (text.empty()) return "empty";
    std::string part;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            part += c;
        } else if (c == ' ' || c == '_') {
            part += '_';
        } else if (c == '-') {
            part += "minus";
        } else if (c == ',') {
            part += "comma";
        } else if (c == '.') {
            part += "dot";
        } else if (c == '/') {
            part += "slash";
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "x%02X", byte);
            part += hex;
        }
    }
    return part;
}

// A number as a name part: "minus5" for -5.
inline std::string name_part(long long value) {
    return value < 0 ? "minus" + std::to_string(-value) : std::to_string(value);
}

// A format code as a name part: its `vesk read --format` name ("yv12_interlaced"),
// or "format" and the number for a code of no format.
inline std::string format_part(int32_t format) {
    const FormatInfo* info = find_format(format);
    if (info == nullptr) return "format" + name_part(format);
    std::string name = info->read_name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// The parts joined by '_'.
inline std::string case_name(std::initializer_list<std::string> parts) {
    std::string name;
    for (const std::string& part : parts) name += (name.empty() ? "" : "_") + part;
    return name;
}

}  // namespace test_support
