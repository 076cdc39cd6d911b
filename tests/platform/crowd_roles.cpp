// Child roles for the long-run and crowd tests: a process that owns many
// windows, a server that runs out of descriptors, a thread whose posted queue
// is full. Each talks to the test one line at a time on its standard streams.
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child_role.h"
#include "crowd_support.h"
#include "window_helpers.h"

namespace window_test {
namespace {

std::atomic<int> posts_seen{0};

LRESULT CALLBACK crowd_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case CROWD_DOUBLE:
            return static_cast<LRESULT>(wParam * 2);
        case CROWD_POST:
            ++posts_seen;
            return 0;
        case CROWD_QUIT:
            PostQuitMessage(0);
            return CROWD_QUIT_ANSWER;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

HINSTANCE crowd_instance() {
    return reinterpret_cast<HINSTANCE>(0x6000);
}

HWND create_crowd_window() {
    static const bool registered = [] {
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = crowd_procedure;
        window_class.hInstance = crowd_instance();
        window_class.lpszClassName = "window_test_crowd";
        return RegisterClassExA(&window_class) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExA(0, "window_test_crowd", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           crowd_instance(), nullptr);
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

bool expect_line(const std::string& wanted) {
    std::string line;
    return std::getline(std::cin, line) && line == wanted;
}

void serve_until_quit() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
}

double thread_cpu_ms(pthread_t thread) {
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

}  // namespace

// Owns `count` windows on one thread and serves them until "exit"; prints
// the handles on one line, and at the end how many posts they received.
CHILD_ROLE(many_windows) {
    if (args.size() < 1) return 99;
    int count = std::atoi(args[0].c_str());
    std::vector<HWND> windows;
    std::string line;
    for (int i = 0; i < count; ++i) {
        HWND window = create_crowd_window();
        if (window == nullptr) return 3;
        windows.push_back(window);
        line += (i == 0 ? "" : " ") + handle_text(window);
    }
    say(line);
    // The test says "exit" by a send that quits, so the count below is final.
    serve_until_quit();
    say("posts " + std::to_string(posts_seen.load()));
    for (HWND window : windows) DestroyWindow(window);
    return 0;
}

// Serves a window on a thread of its own while the main thread takes every
// descriptor the process may have ("fill"), measures the serving thread's CPU
// time over a second ("measure"), gives the descriptors back ("free") and
// then talks to its own window as a client of the same process would.
CHILD_ROLE(crowded_server) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    std::atomic<HWND> served{nullptr};
    std::thread server([&] {
        HWND window = create_crowd_window();
        served = window;
        if (window != nullptr) serve_until_quit();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (served.load() == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HWND window = served.load();
    if (window == nullptr) return 3;
    say(handle_text(window));

    std::vector<int> filler;
    if (!expect_line("fill")) return 5;
    for (;;) {
        int fd = dup(STDERR_FILENO);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    say(errno == EMFILE ? "full" : "not-full");

    if (!expect_line("measure")) return 5;
    double before = thread_cpu_ms(server.native_handle());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the span measured
    double after = thread_cpu_ms(server.native_handle());
    say("cpu " + std::to_string(static_cast<long>(after - before)));

    if (!expect_line("free")) return 5;
    for (int fd : filler) close(fd);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, CROWD_DOUBLE, 21, 0, SMTO_NORMAL, WAIT_MS, &result);
    say("self " + std::to_string(result));
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (posts_seen.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    say("posts " + std::to_string(posts_seen.load()));

    if (!expect_line("exit")) return 5;
    SendMessageTimeoutA(window, CROWD_QUIT, 0, 0, SMTO_NORMAL, WAIT_MS, &result);
    server.join();
    DestroyWindow(window);
    return 0;
}

// Fills its own posted queue to the limit, then waits in GetMessageA for a
// message that never comes, until a sent message quits it; then retrieves
// everything and says how many posts there were.
CHILD_ROLE(full_queue) {
    HWND window = create_crowd_window();
    if (window == nullptr) return 3;
    int own = 0;
    while (PostMessageA(window, CROWD_POST, 0, 0)) ++own;
    say(handle_text(window) + " " + std::to_string(own));
    MSG message;
    BOOL got = GetMessageA(&message, nullptr, CROWD_NEVER_POSTED, CROWD_NEVER_POSTED);
    int retrieved = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        if (message.message == CROWD_POST) ++retrieved;
    say("got " + std::to_string(got) + " retrieved " + std::to_string(retrieved));
    DestroyWindow(window);
    return 0;
}

}  // namespace window_test
