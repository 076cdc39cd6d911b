// The layer under long runs and crowds: descriptors do not grow with the
// windows a thread has talked to, a server out of descriptors rests instead
// of spinning and recovers, a full posted queue still takes sent messages
// without a busy loop, and an idle server does not wake.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crowd_support.h"
#include "window_helpers.h"
#include "window_internal.h"

namespace window_test {

double process_cpu_ms(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return -1;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index < 14; ++index) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double thread_cpu_ms(pthread_t thread) {
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return used.tv_sec * 1000.0 + used.tv_nsec / 1e6;
}

template <typename Done>
bool wait_until(Done done, int timeout_ms = WAIT_MS) {
    auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// A thread that serves one window after another, as an editor's output
// plug-in does run after run; each window ends itself when told.
class WindowSeries {
  public:
    static constexpr UINT RETIRE = WM_APP + 9;

    WindowSeries() {
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = instance();
        window_class.lpszClassName = "crowd_series";
        RegisterClassExA(&window_class);
    }
    ~WindowSeries() {
        if (thread_.joinable()) thread_.join();
        UnregisterClassA("crowd_series", instance());
    }

    void run(int count) {
        thread_ = std::thread([this, count] {
            for (int i = 0; i < count; ++i) {
                HWND window = CreateWindowExA(0, "crowd_series", nullptr, 0, 0, 0, 0, 0,
                                              HWND_MESSAGE, nullptr, instance(), nullptr);
                current_ = window;
                if (window == nullptr) return;
                MSG message;
                while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
            }
        });
    }
    // The next window after `previous`, or null when none came in time.
    HWND next(HWND previous) {
        HWND found = nullptr;
        wait_until([&] {
            found = current_.load();
            return found != nullptr && found != previous;
        });
        return found != previous ? found : nullptr;
    }

  private:
    static HINSTANCE instance() { return reinterpret_cast<HINSTANCE>(0x6100); }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == CROWD_DOUBLE) return static_cast<LRESULT>(wParam * 2);
        if (message == CROWD_POST) ++posts_seen;
        if (message == RETIRE) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcA(window, message, wParam, lParam);
    }

    std::atomic<HWND> current_{nullptr};
    std::thread thread_;

  public:
    static inline std::atomic<int> posts_seen{0};
};

TEST(Crowd, AThousandWindowsInTurnLeaveTheDescriptorCountFlat) {
    constexpr int RUNS = 1000, SETTLED = 10;
    WindowSeries series;
    series.run(RUNS);
    HWND window = nullptr;
    int settled = 0;
    for (int run = 0; run < RUNS; ++run) {
        window = series.next(window);
        ASSERT_NE(window, nullptr) << run;
        DWORD_PTR result = 0;
        ASSERT_EQ(SendMessageTimeoutA(window, CROWD_DOUBLE, static_cast<WPARAM>(run), 0,
                                      SMTO_NORMAL, WAIT_MS, &result),
                  1)
            << run << " error " << GetLastError();
        EXPECT_EQ(result, static_cast<DWORD_PTR>(run) * 2);
        ASSERT_TRUE(PostMessageA(window, WindowSeries::RETIRE, 0, 0)) << run;
        if (run == SETTLED) settled = open_descriptor_count();
    }
    EXPECT_LE(open_descriptor_count(), settled + 4)
        << "connections to windows that are gone must not pile up";
}

TEST(Crowd, ConnectionsToManyLiveWindowsStayWithinTheCache) {
    constexpr int WINDOWS = 300;
    ChildProcess owner;
    ASSERT_TRUE(owner.start_role("many-windows", {std::to_string(WINDOWS)}));
    std::string line;
    ASSERT_TRUE(owner.read_line(line));
    std::istringstream words(line);
    std::vector<HWND> windows;
    for (std::string word; words >> word;) windows.push_back(handle_from_text(word));
    ASSERT_EQ(windows.size(), static_cast<size_t>(WINDOWS));
    int before = open_descriptor_count();
    // Twice around: the second round reaches windows whose connection was closed.
    for (int round = 0; round < 2; ++round)
        for (HWND window : windows) ASSERT_TRUE(PostMessageA(window, CROWD_POST, 0, 0));
    EXPECT_LE(open_descriptor_count(),
              before + static_cast<int>(vesk::win32::OUTGOING_CACHE_LIMIT));
    DWORD_PTR result = 0;
    ASSERT_EQ(SendMessageTimeoutA(windows[0], CROWD_QUIT, 0, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    ASSERT_TRUE(owner.read_line(line));
    EXPECT_EQ(line, "posts " + std::to_string(2 * WINDOWS))
        << "no post lost to a closed connection";
    EXPECT_EQ(owner.wait_exit(), 0);
}

// A process that serves and reads runs out of descriptors: a waiting
// connection cannot be accepted, which must not keep the server busy, and
// once descriptors are free again everything works.
TEST(Crowd, AServerOutOfDescriptorsRestsAndRecovers) {
    ChildProcess server;
    HWND window = start_window_owner(server, "crowded-server");
    ASSERT_NE(window, nullptr);
    std::string line;
    ASSERT_TRUE(server.write_line("fill"));
    ASSERT_TRUE(server.read_line(line));
    ASSERT_EQ(line, "full");
    // Our connection waits to be accepted, with a post in it.
    ASSERT_TRUE(PostMessageA(window, CROWD_POST, 0, 0));
    ASSERT_TRUE(server.write_line("measure"));
    ASSERT_TRUE(server.read_line(line));
    long cpu = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "cpu %ld", &cpu), 1) << line;
    EXPECT_LT(cpu, 250) << "milliseconds of one idle second spent by the serving thread";
    ASSERT_TRUE(server.write_line("free"));
    ASSERT_TRUE(server.read_line(line));
    EXPECT_EQ(line, "self 42");
    ASSERT_TRUE(server.read_line(line));
    EXPECT_EQ(line, "posts 1");
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(window, CROWD_DOUBLE, 5, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    EXPECT_EQ(result, 10u);
    ASSERT_TRUE(server.write_line("exit"));
    EXPECT_EQ(server.wait_exit(), 0);
}

// At the posted-message limit: further posts are refused, a sent message is
// still dispatched, a retrieval whose filter matches nothing sleeps, and no
// post that was accepted is lost.
TEST(Crowd, AFullQueueRefusesPostsTakesSendsAndDoesNotSpin) {
    ChildProcess owner;
    ASSERT_TRUE(owner.start_role("full-queue"));
    std::string line;
    ASSERT_TRUE(owner.read_line(line));
    std::istringstream words(line);
    std::string handle;
    int own = 0;
    words >> handle >> own;
    HWND window = handle_from_text(handle);
    EXPECT_EQ(own, static_cast<int>(vesk::win32::POSTED_QUEUE_LIMIT));
    int accepted = 0;
    DWORD error = 0;
    for (int i = 0; i < 50000 && error == 0; ++i) {
        if (PostMessageA(window, CROWD_POST, 0, 0))
            ++accepted;
        else
            error = GetLastError();
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    double before = process_cpu_ms(owner.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the span measured
    double spent = process_cpu_ms(owner.pid()) - before;
    EXPECT_LT(spent, 250.0) << "milliseconds of one second spent waiting for a message";
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(window, CROWD_QUIT, 0, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    EXPECT_EQ(result, static_cast<DWORD_PTR>(CROWD_QUIT_ANSWER));
    ASSERT_TRUE(owner.read_line(line));
    EXPECT_EQ(line, "got 0 retrieved " + std::to_string(own + accepted));
    EXPECT_EQ(owner.wait_exit(), 0);
}

// A server waiting for messages does not wake while none arrive, also after
// clients came, talked and went away.
TEST(Crowd, AnIdleWaitingServerDoesNotWake) {
    std::atomic<HWND> served{nullptr};
    std::atomic<int> passes{0};
    WindowSeries series;  // registers the class; its thread is not used here
    std::thread loop([&] {
        HWND window = CreateWindowExA(0, "crowd_series", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, reinterpret_cast<HINSTANCE>(0x6100), nullptr);
        served = window;
        if (window == nullptr) return;
        for (;;) {
            WaitMessage();
            ++passes;
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) return;
                DispatchMessageA(&message);
            }
        }
    });
    ASSERT_TRUE(wait_until([&] { return served.load() != nullptr; }));
    HWND window = served.load();
    DWORD_PTR result = 0;
    ASSERT_EQ(SendMessageTimeoutA(window, CROWD_DOUBLE, 4, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    int descriptors = open_descriptor_count();
    {
        // Clients in other processes come, talk and go.
        ChildProcess sender, poster;
        ASSERT_TRUE(sender.start_role(
            "sender", {handle_text(window), std::to_string(CROWD_DOUBLE), "3", "10000"}));
        ASSERT_TRUE(poster.start_role("poster", {handle_text(window), "5"}));
        std::string line;
        ASSERT_TRUE(sender.read_line(line));
        ASSERT_TRUE(sender.read_line(line));
        EXPECT_EQ(line, "done 1 0 6");
        ASSERT_TRUE(poster.read_line(line));
        EXPECT_EQ(sender.wait_exit(), 0);
        EXPECT_EQ(poster.wait_exit(), 0);
    }
    // The server has taken the posts, and closed both connections once our
    // count is back.
    ASSERT_TRUE(wait_until([&] {
        return WindowSeries::posts_seen.load() == 5 && open_descriptor_count() == descriptors;
    }));
    int passes_before = passes.load();
    double cpu_before = thread_cpu_ms(loop.native_handle());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the idle span measured
    EXPECT_EQ(passes.load(), passes_before) << "wake-ups in one idle second";
    EXPECT_LT(thread_cpu_ms(loop.native_handle()) - cpu_before, 50.0);

    // Another process asking whether the window lives brings no message:
    // the server takes the probes in without waking up for them.
    {
        ChildProcess prober;
        ASSERT_TRUE(prober.start_role("prober", {handle_text(window), "20"}));
        std::string line;
        ASSERT_TRUE(prober.read_line(line));
        EXPECT_EQ(line, "alive 20");
        EXPECT_EQ(prober.wait_exit(), 0);
    }
    ASSERT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors; }))
        << "the probes' connections were not taken in";
    EXPECT_EQ(passes.load(), passes_before) << "woken by a liveness probe";
    EXPECT_EQ(
        SendMessageTimeoutA(window, WindowSeries::RETIRE, 0, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    loop.join();
}

}  // namespace
}  // namespace window_test
