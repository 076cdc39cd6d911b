#include "abort_signal.h"

#include <atomic>

#include "host_platform.h"

namespace {

constexpr char WAKE_CLASS[] = "vesk_host_wake";
constexpr UINT WM_HOST_WAKE = WM_APP + 0x100;

std::atomic<bool> g_abort{false};
// A wake-up for input news is posted and not yet taken. Both sides change it
// by exchange: whichever comes second sees the other's change, so news that
// comes after the serving thread looked is always posted.
std::atomic<bool> g_input_news_posted{false};
std::atomic<HWND> g_wake_window{nullptr};
HINSTANCE g_instance = nullptr;

// Called on the interrupt's own thread: the flag, then a message that wakes
// the serving thread from WaitMessage.
void on_interrupt() {
    g_abort.store(true);
    wake_serving_thread();
}

}  // namespace

bool install_abort_signals(bool every_interrupt) {
    g_instance = tool_instance();
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = g_instance;
    window_class.lpszClassName = WAKE_CLASS;
    if (RegisterClassExA(&window_class) == 0) return false;
    g_wake_window = CreateWindowExA(0, WAKE_CLASS, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    g_instance, nullptr);
    if (g_wake_window == nullptr || !install_interrupt_handler(on_interrupt, every_interrupt)) {
        remove_abort_signals();
        return false;
    }
    return true;
}

void remove_abort_signals() {
    remove_interrupt_handler();
    if (HWND window = g_wake_window.exchange(nullptr)) DestroyWindow(window);
    UnregisterClassA(WAKE_CLASS, g_instance);
}

bool abort_requested() {
    return g_abort.load();
}

void wake_serving_thread() {
    if (HWND window = g_wake_window.load()) PostMessageA(window, WM_HOST_WAKE, 0, 0);
}

void wake_for_input_news() {
    if (!g_input_news_posted.exchange(true)) wake_serving_thread();
}

void input_news_taken() {
    g_input_news_posted.exchange(false);
}
