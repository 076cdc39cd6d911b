// The child side of the multi-process serving tests.
//
// Role "serve SAVEFILE": exports SAVEFILE with func_output. On the first
// func_is_abort it prints "waiting <window>" (the window from the header, as
// a client finds it); each later func_is_abort answers TRUE once a line
// "abort" has arrived on its standard input (the test then posts a message to
// the window to wake WaitMessage). After func_output it prints
// "returned <result> window_gone <0|1> class_gone <0|1>" and stays until its
// standard input closes, so the test can look for leftovers while it lives.
#include "child_role.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/lifecycle.h"
#include "server/message_window.h"
#include "test_host.h"

namespace {

HWND g_window = nullptr;
std::string g_input;

// Reads what has arrived on standard input without waiting.
bool abort_line_arrived() {
    pollfd ready = {0, POLLIN, 0};
    while (poll(&ready, 1, 0) > 0) {
        char buffer[64];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) return true;  // the test went away: end the run
        g_input.append(buffer, static_cast<size_t>(got));
    }
    return g_input.find("abort\n") != std::string::npos;
}

HWND window_from_section(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping == nullptr) return nullptr;
    HWND window = nullptr;
    if (auto* header =
            static_cast<SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
        window = window_from_header(header->server_window);
        UnmapViewOfFile(header);
    }
    CloseHandle(mapping);
    return window;
}

int serve_role(const char* savefile) {
    SpineExport host(savefile, 640, 480);
    host.abort_when = [&](int) {
        if (host.is_abort_calls == 1) {
            g_window = window_from_section(section_name_of(savefile));
            std::printf("waiting %lld\n", static_cast<long long>(window_to_header(g_window)));
            std::fflush(stdout);
        }
        return abort_line_arrived();
    };
    const BOOL result = func_output(&host.record);
    const bool class_gone = UnregisterClassA(MESSAGE_WINDOW_CLASS, module_instance()) == FALSE;
    std::printf("returned %d window_gone %d class_gone %d\n", result,
                g_window != nullptr && !IsWindow(g_window) ? 1 : 0, class_gone ? 1 : 0);
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

}  // namespace

CHILD_ROLE(serve) {
    if (args.size() != 1) return 2;
    return serve_role(args[0].c_str());
}
