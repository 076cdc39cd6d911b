// The commands' lines: whatever a message carries (input text, a path another
// user named), it reaches the terminal as one line of visible characters.
#include <gtest/gtest.h>

#include <string>

#include "tool/platform/tool_messages.h"

namespace {

struct PrintableCase {
    std::string text;
    std::string shown;
};

TEST(ToolMessages, ControlCharactersAreShownAsEscapes) {
    const PrintableCase cases[] = {
        {"plain text, 1/2", "plain text, 1/2"},
        {"C420\r", "C420\\r"},
        {"two\nlines\ttab", "two\\nlines\\ttab"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        // Windows paths, UTF-8 and the plug-ins' Shift_JIS texts stay as they are.
        {"C:\\work\\clip.avu", "C:\\work\\clip.avu"},
        {"\xe5\x87\xba\xe5\x8a\x9b", "\xe5\x87\xba\xe5\x8a\x9b"},
        {"\x8f\x6f\x97\xcd", "\x8f\x6f\x97\xcd"},
    };
    for (const PrintableCase& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
