// Splitting a Windows command line into the argv a started program sees.
#pragma once

namespace vesk::win32 {

// The words of a command line; argv ends with a null pointer.
struct SplitCommandLine {
    char** argv = nullptr;
    int argc = 0;
    char* storage = nullptr;  // the words, each terminated
};

// Splits as the Microsoft C runtime does: the program token first (quotes
// group, backslashes are literal), then the arguments (quotes group, "" inside
// quotes is a quote, 2n backslashes before a quote are n backslashes and the
// quote delimits, 2n+1 are n backslashes and a literal quote, other
// backslashes are literal). False when memory ran out.
bool split_command_line(const char* line, SplitCommandLine* split);

// Idempotent.
void free_command_line(SplitCommandLine* split);

}  // namespace vesk::win32
