// Round trips between two processes, each next to the floor the kernel sets:
//   plain_seqpacket / plain_dgram: one record each way over a socket pair,
//     the partner blocked in recv;
//   send_message: SendMessageTimeoutA to a window whose thread sleeps in
//     WaitMessage and drains with PeekMessageA, as the server does;
//   post_and_event: PostMessageA, the window procedure sets a named
//     auto-reset event, the sender waits on it, as a client's frame request.
// The partner is this binary started again with --partner. After the runs the
// medians and their ratios to the plain ping-pong are printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "win32.h"

extern char** environ;

namespace {

constexpr UINT ADD_ONE = WM_APP + 1;
constexpr UINT SET_EVENT = WM_APP + 2;
constexpr int RECORD_SIZE = 48;  // the size of one window message record
constexpr int SOCKET_FD = 3;     // where the partner finds its end of the pair

// ---- partner side -------------------------------------------------------

int partner_plain() {
    char record[RECORD_SIZE];
    for (;;) {
        ssize_t got = recv(SOCKET_FD, record, sizeof(record), 0);
        if (got <= 0) return 0;
        if (send(SOCKET_FD, record, static_cast<size_t>(got), 0) != got) return 1;
    }
}

HANDLE partner_event = nullptr;

LRESULT CALLBACK partner_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ADD_ONE) return static_cast<LRESULT>(wParam + 1);
    if (message == SET_EVENT) {
        SetEvent(partner_event);
        return 0;
    }
    if (message == WM_CLOSE) PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Serves the way the output plug-in does: sleep in WaitMessage, then let
// PeekMessageA answer sends and hand out posts for dispatch.
int partner_window(const char* event_name) {
    if (event_name != nullptr) {
        partner_event = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, event_name);
        if (partner_event == nullptr) return 2;
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x1000);
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = partner_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = "bench_partner";
    RegisterClassExA(&window_class);
    HWND window = CreateWindowExA(0, "bench_partner", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (window == nullptr) return 3;
    std::printf("%lld\n", static_cast<long long>(reinterpret_cast<intptr_t>(window)));
    std::fflush(stdout);
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                DestroyWindow(window);
                return 0;
            }
            DispatchMessageA(&message);
        }
        WaitMessage();
    }
}

// ---- benchmark side -----------------------------------------------------

struct Partner {
    pid_t pid = -1;
    int output = -1;  // the partner's standard output

    bool start(const std::vector<std::string>& words, int socket_fd) {
        int out_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        if (socket_fd >= 0) posix_spawn_file_actions_adddup2(&actions, socket_fd, SOCKET_FD);
        std::vector<std::string> all = {"/proc/self/exe", "--partner"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& word : all) argv.push_back(word.data());
        argv.push_back(nullptr);
        int result = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out_pipe[1]);
        output = out_pipe[0];
        return result == 0;
    }

    // The first line the partner prints (its window handle), within 10 s.
    HWND read_window() {
        std::string line;
        char c;
        pollfd entry{output, POLLIN, 0};
        while (poll(&entry, 1, 10000) > 0 && read(output, &c, 1) == 1 && c != '\n') line += c;
        return reinterpret_cast<HWND>(
            static_cast<intptr_t>(std::strtoll(line.c_str(), nullptr, 10)));
    }

    ~Partner() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
    }
};

void plain_ping_pong(benchmark::State& state, int type) {
    int pair[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    Partner partner;
    if (!partner.start({"plain"}, pair[1])) state.SkipWithError("partner did not start");
    close(pair[1]);
    char record[RECORD_SIZE] = {};
    for (auto _ : state) {
        if (send(pair[0], record, sizeof(record), 0) != RECORD_SIZE ||
            recv(pair[0], record, sizeof(record), 0) != RECORD_SIZE) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    close(pair[0]);
}

void plain_seqpacket(benchmark::State& state) {
    plain_ping_pong(state, SOCK_SEQPACKET);
}
void plain_dgram(benchmark::State& state) {
    plain_ping_pong(state, SOCK_DGRAM);
}

void send_message(benchmark::State& state) {
    Partner partner;
    if (!partner.start({"window"}, -1)) state.SkipWithError("partner did not start");
    HWND window = partner.read_window();
    WPARAM value = 0;
    for (auto _ : state) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(window, ADD_ONE, value, 0, SMTO_NORMAL, 10000, &result) ||
            result != value + 1) {
            state.SkipWithError("send failed");
            break;
        }
        ++value;
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
}

void post_and_event(benchmark::State& state) {
    std::string name = "vesk_bench_" + std::to_string(getpid()) + ".evt";
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    Partner partner;
    if (event == nullptr || !partner.start({"window", name}, -1))
        state.SkipWithError("event or partner failed");
    HWND window = partner.read_window();
    for (auto _ : state) {
        if (!PostMessageA(window, SET_EVENT, 0, 0) ||
            WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
            state.SkipWithError("post or wait failed");
            break;
        }
    }
    PostMessageA(window, WM_CLOSE, 0, 0);
    CloseHandle(event);
}

BENCHMARK(plain_seqpacket)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(plain_dgram)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(send_message)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(post_and_event)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

// Keeps the median of each benchmark so the ratios can be printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--partner") == 0) {
        if (std::strcmp(argv[2], "plain") == 0) return partner_plain();
        return partner_window(argc >= 4 ? argv[3] : nullptr);
    }
    // Repetitions of the four run interleaved, so a change in the machine's
    // load during the run does not land on one of them alone.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& m = reporter.medians;
    if (m.count("plain_seqpacket") && m.count("plain_dgram")) {
        double plain = std::min(m["plain_seqpacket"], m["plain_dgram"]);
        std::printf(
            "\nMedian round trips (ns), and the ratio to the faster plain ping-pong (%.0f ns):\n",
            plain);
        for (const auto& [name, median] : m)
            std::printf("  %-16s %8.0f  x%.2f\n", name.c_str(), median, median / plain);
    }
    benchmark::Shutdown();
    return 0;
}
