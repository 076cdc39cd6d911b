/*
 * Small utilities for the window tests. It carries window handles across processes as decimal
 * text, and starts child roles that report a handle or a "sending" line. It also lists the files
 * in the run's endpoint directory and counts this process's open descriptors.
 */
#include "window_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace window_test {

// Signed decimal text of the handle value, the inverse of handle_from_text.
std::string handle_text(HWND window) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld",
                  static_cast<long long>(reinterpret_cast<intptr_t>(window)));
    return text;
}

// Parses base 10. Text that is not a number gives 0, that is a null handle.
HWND handle_from_text(const std::string& text) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

HWND start_window_owner(ChildProcess& child, const std::string& role,
                        const std::vector<std::string>& args) {
    std::string line;
    // Null if the child did not start or closed its output before printing the handle line.
    if (!child.start_role(role, args) || !child.read_line(line)) return nullptr;
    return handle_from_text(line);
}

bool start_sender(ChildProcess& sender, HWND window, UINT message, WPARAM w_param, int timeout_ms) {
    std::string line;
    // Arguments go in the order role_sender reads them: handle, message, wParam, timeout.
    return sender.start_role("sender", {handle_text(window), std::to_string(message),
                                        std::to_string(w_param), std::to_string(timeout_ms)}) &&
           sender.read_line(line) && line == "sending";
}

std::string endpoint_directory() {
    return std::getenv(ENDPOINTS_VARIABLE);
}

// Entries starting with '.' are skipped, which removes "." and "..". What remains is one name per
// endpoint.
std::vector<std::string> endpoint_files() {
    std::vector<std::string> names;
    DIR* listing = opendir(endpoint_directory().c_str());
    if (listing == nullptr) return names;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

int open_descriptor_count() {
    int count = 0;
    // The listing's own descriptor is counted along with the rest, which keeps counts from
    // separate calls comparable.
    DIR* listing = opendir("/proc/self/fd");
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    return count;
}

}  // namespace window_test
