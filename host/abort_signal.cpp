/*
 * Turns SIGINT and SIGTERM into an atomic flag plus a posted WM_HOST_WAKE message to a
 * message-only window, so that a message wait on the thread that created the window ends. The
 * signal handler writes a byte into a pipe. A watcher thread reads the pipe and posts the message,
 * since posting is not allowed from inside a handler. install_abort_signals must run before
 * abort_requested can turn true. remove_abort_signals undoes the setup, and install also calls it
 * when it fails partway.
 */
#include "abort_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "vesk_win32_ext.h"

namespace {

constexpr char WAKE_CLASS[] = "vesk_host_wake";
constexpr UINT WM_HOST_WAKE = WM_APP + 0x100;

std::atomic<bool> g_abort{false};
// -1 marks an end that is not open; remove_abort_signals closes only ends that are not negative.
int g_pipe[2] = {-1, -1};
HWND g_wake_window = nullptr;
HINSTANCE g_instance = nullptr;
std::thread g_watcher;

// Async-signal-safe: a flag and one byte into the pipe. The first signal
// gives the default action back, so a second Ctrl+C ends a stuck process.
void on_signal(int number) {
    g_abort.store(true);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_pipe[1], &byte, 1);
    errno = saved;
    signal(number, SIG_DFL);
}

// Reads the pipe until it is closed; each byte becomes a posted message.
void watch() {
    char byte = 0;
    for (;;) {
        const ssize_t got = read(g_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // got 0 means the write end was closed; a zero byte is the stop request from
        // remove_abort_signals, since the signal handler writes only 1.
        if (got <= 0 || byte == 0) return;
        PostMessageA(g_wake_window, WM_HOST_WAKE, 0, 0);
    }
}

}  // namespace

bool install_abort_signals() {
    // The module that holds this code registers the class, and the same instance is needed later
    // to unregister it.
    g_instance = vesk_module_from_address(reinterpret_cast<const void*>(&install_abort_signals));
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = g_instance;
    window_class.lpszClassName = WAKE_CLASS;
    if (RegisterClassExA(&window_class) == 0) return false;
    g_wake_window = CreateWindowExA(0, WAKE_CLASS, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    g_instance, nullptr);
    // When the window or the pipe fails, remove_abort_signals clears what exists; the watcher has
    // not started yet, so no stop byte is written.
    if (g_wake_window == nullptr || pipe2(g_pipe, O_CLOEXEC) != 0) {
        remove_abort_signals();
        return false;
    }
    // The watcher and the pipe exist before the handlers are installed, so any byte a handler
    // writes has a reader.
    g_watcher = std::thread(watch);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void remove_abort_signals() {
    // Handlers go back to the default first, so no handler writes into the pipe while it is being
    // closed.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (g_watcher.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t ignored = write(g_pipe[1], &stop, 1);
        g_watcher.join();
    }
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (g_wake_window != nullptr) DestroyWindow(g_wake_window);
    g_wake_window = nullptr;
    // Comes after DestroyWindow, because Win32 refuses to unregister a class while a window of it
    // exists.
    UnregisterClassA(WAKE_CLASS, g_instance);
}

bool abort_requested() {
    return g_abort.load();
}
