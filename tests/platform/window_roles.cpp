// The roles a child process plays for the window tests.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "child_role.h"
#include "window_helpers.h"

namespace window_test {
namespace {

constexpr UINT DOUBLE_IT = WM_APP + 1;

LRESULT CALLBACK owner_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == DOUBLE_IT) return static_cast<LRESULT>(wParam * 2);
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Sends once and reports "done <returned> <last error> <result variable>".
int role_sender(const std::vector<std::string>& args) {
    HWND target = handle_from_text(args[0].c_str());
    UINT message = static_cast<UINT>(std::strtoul(args[1].c_str(), nullptr, 0));
    WPARAM value = std::strtoul(args[2].c_str(), nullptr, 0);
    UINT timeout = static_cast<UINT>(std::strtoul(args[3].c_str(), nullptr, 0));
    DWORD_PTR result = 0xDEADBEEF;
    say("sending");
    SetLastError(0);
    LRESULT sent = SendMessageTimeoutA(target, message, value, 0, SMTO_NORMAL, timeout, &result);
    DWORD error = GetLastError();
    say("done " + std::to_string(sent) + " " + std::to_string(error) + " " +
        std::to_string(result));
    return 0;
}

// Posts `count` messages WM_APP + 2 with wParam 0, 1, ...; reports how many went.
int role_poster(const std::vector<std::string>& args) {
    HWND target = handle_from_text(args[0].c_str());
    int count = std::atoi(args[1].c_str());
    int posted = 0;
    DWORD error = 0;
    for (int i = 0; i < count; ++i) {
        if (!PostMessageA(target, WM_APP + 2, static_cast<WPARAM>(i), 0)) {
            error = GetLastError();
            break;
        }
        ++posted;
    }
    say("posted " + std::to_string(posted) + " " + std::to_string(error));
    return 0;
}

// Posts one message each time the test writes "post".
int role_poster_on_request(const std::vector<std::string>& args) {
    HWND target = handle_from_text(args[0].c_str());
    std::string line;
    say("ready");
    while (std::getline(std::cin, line) && line == "post")
        say(PostMessageA(target, WM_APP + 3, 0, 0) ? "posted" : "failed");
    return 0;
}

// Owns a window and either never retrieves ("idle", "leave") or serves until
// told to leave ("serve"); "exit" on standard input destroys the window and
// exits, except with "leave", which exits with the window still there.
int role_owner(const std::vector<std::string>& args) {
    bool serve = std::strcmp(args[0].c_str(), "serve") == 0;
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x5000);
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = owner_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = "window_test_owner";
    if (RegisterClassExA(&window_class) == 0) return 2;
    HWND window = CreateWindowExA(0, "window_test_owner", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, instance, nullptr);
    if (window == nullptr) return 3;
    say(handle_text(window));
    if (serve) {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "exit") {
    }
    if (std::strcmp(args[0].c_str(), "leave") == 0) return 0;
    DestroyWindow(window);
    UnregisterClassA("window_test_owner", instance);
    return 0;
}

// Talks to the test's window first as the test's user, then as another user
// through the connection it already holds, then tries to open a new one.
int role_stranger(const std::vector<std::string>& args) {
    HWND target = handle_from_text(args[0].c_str());
    std::string path = args[1].c_str();
    uid_t stranger = static_cast<uid_t>(std::strtoul(args[2].c_str(), nullptr, 10));
    BOOL before = PostMessageA(target, WM_APP + 1, 1, 0);
    if (setgroups(0, nullptr) != 0 || setgid(stranger) != 0 || setuid(stranger) != 0) return 4;
    SetLastError(0);
    BOOL after = PostMessageA(target, WM_APP + 2, 2, 0);
    DWORD_PTR result = 0xDEADBEEF;
    LRESULT sent = SendMessageTimeoutA(target, WM_APP + 3, 3, 0, SMTO_NORMAL, 300, &result);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    int connect_error = connected == 0 ? 0 : errno;
    close(fd);
    say("before " + std::to_string(before) + " sent " + std::to_string(sent) + " result " +
        std::to_string(result) + " connect " + std::to_string(connect_error) + " after " +
        std::to_string(after));
    return 0;
}

// Asks whether the test's window lives, a number of times, as a client that
// holds no connection to it does; prints the answers' sum.
int role_prober(const std::vector<std::string>& args) {
    HWND target = handle_from_text(args[0].c_str());
    int times = std::atoi(args[1].c_str());
    int alive = 0;
    for (int i = 0; i < times; ++i) alive += IsWindow(target) ? 1 : 0;
    say("alive " + std::to_string(alive));
    return 0;
}

}  // namespace

CHILD_ROLE(sender) {
    return args.size() >= 4 ? role_sender(args) : 99;
}
CHILD_ROLE(poster) {
    return args.size() >= 2 ? role_poster(args) : 99;
}
CHILD_ROLE(poster_on_request) {
    return args.size() >= 1 ? role_poster_on_request(args) : 99;
}
CHILD_ROLE(owner) {
    return args.size() >= 1 ? role_owner(args) : 99;
}
CHILD_ROLE(stranger) {
    return args.size() >= 3 ? role_stranger(args) : 99;
}

CHILD_ROLE(prober) {
    return args.size() >= 2 ? role_prober(args) : 99;
}

}  // namespace window_test
