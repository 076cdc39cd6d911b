// Path splitting with the platform's separator, '/'. Scans run forward a
// character at a time (CharNextA), so a trail byte of a double-byte
// character is never taken for a separator, a dot or a space.
#include "win32.h"

namespace {

bool is_separator(char c) {
    return c == '/';
}

}  // namespace

// The last component; a trailing separator stays with it ("dir/" for "a/dir/").
LPSTR PathFindFileNameA(LPCSTR path) {
    if (path == nullptr) return nullptr;
    LPCSTR name = path;
    for (LPCSTR p = path; *p != 0; p = CharNextA(p)) {
        if (is_separator(*p) && p[1] != 0 && !is_separator(p[1])) name = p + 1;
    }
    return const_cast<LPSTR>(name);
}

// The last '.' of the last component, unless a space follows it; else the
// terminator.
LPSTR PathFindExtensionA(LPCSTR path) {
    if (path == nullptr) return nullptr;
    LPCSTR dot = nullptr;
    LPCSTR p = path;
    for (; *p != 0; p = CharNextA(p)) {
        if (*p == '.') {
            dot = p;
        } else if (is_separator(*p) || *p == ' ') {
            dot = nullptr;
        }
    }
    return const_cast<LPSTR>(dot != nullptr ? dot : p);
}
