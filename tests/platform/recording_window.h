// A window class whose procedure records every message it runs, with the
// thread it ran on, and lets a test answer chosen messages.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <optional>
#include <vector>

#include "window_helpers.h"
#include "win32.h"

namespace window_test {

struct Delivery {
    HWND window;
    UINT message;
    WPARAM w_param;
    LPARAM l_param;
    pid_t thread;
};

class RecordingClass {
  public:
    explicit RecordingClass(const char* name) : name_(name) {
        active() = this;
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = instance();
        window_class.lpszClassName = name;
        atom_ = RegisterClassExA(&window_class);
    }
    ~RecordingClass() {
        UnregisterClassA(name_, instance());
        active() = nullptr;
    }
    static HINSTANCE instance() { return reinterpret_cast<HINSTANCE>(0x30000); }
    ATOM atom() const { return atom_; }

    HWND create(LPVOID param = nullptr, const char* text = nullptr, HWND parent = HWND_MESSAGE,
                DWORD style = 0, LONG_PTR id = 0) {
        return CreateWindowExA(0, name_, text, style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(id), instance(), param);
    }

    std::vector<Delivery> deliveries() {
        std::lock_guard<std::mutex> guard(lock_);
        return deliveries_;
    }
    // Deliveries of messages at or above WM_USER (the test's own messages).
    std::vector<Delivery> user_deliveries() {
        std::vector<Delivery> picked;
        for (const Delivery& d : deliveries())
            if (d.message >= WM_USER) picked.push_back(d);
        return picked;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        deliveries_.clear();
    }
    // Answers instead of DefWindowProcA when it returns a value.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> answer;

  private:
    static RecordingClass*& active() {
        static RecordingClass* current = nullptr;
        return current;
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        RecordingClass* self = active();
        {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->deliveries_.push_back(
                {window, message, wParam, lParam, static_cast<pid_t>(syscall(SYS_gettid))});
        }
        if (self->answer) {
            if (std::optional<LRESULT> value = self->answer(window, message, wParam, lParam))
                return *value;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    const char* name_;
    ATOM atom_ = 0;
    std::mutex lock_;
    std::vector<Delivery> deliveries_;
};

// Retrieves and dispatches the thread's messages, as a message loop does,
// until `done` holds or the bound passes; returns whether it held.
template <typename Done>
bool pump_until(Done done, int timeout_ms = WAIT_MS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    MSG message;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline pid_t this_thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

}  // namespace window_test
