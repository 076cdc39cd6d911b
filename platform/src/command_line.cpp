/*
 * Turns one command line into an argv array. split_command_line sizes two heap blocks from the
 * line's length, copies each word without its quotes into storage and points an argv slot at it,
 * then ends argv with a null pointer. take_program reads the first word and take_argument each
 * later one; both write at *out, terminate the word, move *out past it and return where scanning
 * stopped.
 */
#include "command_line.h"

#include <cstring>
#include <new>

namespace vesk::win32 {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The program token: quotes toggle grouping and are dropped; nothing else
// is special.
const char* take_program(const char* p, char** out) {
    bool quoted = false;
    char* o = *out;
    for (; *p != 0; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (!quoted && is_blank(*p)) {
            break;
        } else {
            *o++ = *p;
        }
    }
    *o++ = 0;
    *out = o;
    return p;
}

const char* take_argument(const char* p, char** out) {
    bool quoted = false;
    char* o = *out;
    while (*p != 0 && (quoted || !is_blank(*p))) {
        size_t backslashes = 0;
        while (p[backslashes] == '\\') ++backslashes;
        // Only a run of backslashes ending in a quote is halved. For example, three backslashes
        // and a quote give one backslash and a literal quote, and two backslashes and a quote give
        // one backslash while the quote toggles grouping.
        if (p[backslashes] == '"') {
            for (size_t i = 0; i < backslashes / 2; ++i) *o++ = '\\';
            p += backslashes;
            if (backslashes % 2 == 1) {
                *o++ = '"';
            } else if (quoted && p[1] == '"') {
                *o++ = '"';
                // This skips the first quote of the pair, and the shared ++p below skips the
                // second.
                ++p;
            } else {
                quoted = !quoted;
            }
            ++p;
        } else if (backslashes > 0) {
            for (size_t i = 0; i < backslashes; ++i) *o++ = '\\';
            p += backslashes;
        } else {
            *o++ = *p++;
        }
    }
    *o++ = 0;
    *out = o;
    return p;
}

}  // namespace

bool split_command_line(const char* line, SplitCommandLine* split) {
    free_command_line(split);
    size_t length = strlen(line);
    // Every word is at most as long as its text and every word but the first
    // needs a blank before it, so length + 2 slots and bytes always suffice.
    split->storage = new (std::nothrow) char[length + 2];
    split->argv = new (std::nothrow) char*[length + 2];
    if (split->storage == nullptr || split->argv == nullptr) {
        free_command_line(split);
        return false;
    }
    char* out = split->storage;
    const char* p = line;
    while (is_blank(*p)) ++p;
    // The program word always takes a slot, so an empty or all-blank line still gives argc 1.
    split->argv[split->argc++] = out;
    p = take_program(p, &out);
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == 0) break;
        split->argv[split->argc++] = out;
        p = take_argument(p, &out);
    }
    split->argv[split->argc] = nullptr;
    return true;
}

void free_command_line(SplitCommandLine* split) {
    delete[] split->storage;
    delete[] split->argv;
    *split = SplitCommandLine{};
}

}  // namespace vesk::win32
