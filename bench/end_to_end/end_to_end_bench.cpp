// End to end at 1920 x 1080: frames per second that a client plug-in, called
// directly in this process, receives from a serving run of vesk_srv in
// another process whose host hands out pre-rendered frames; beside it, in the
// same run, a pipe of the same frames between two processes (1 MiB buffer)
// and a bare shared-memory ring (copy in, copy out, futex wake) with the
// serving run's slot count and slot size. Each is measured cold (a fresh run,
// its first frame included) and warm (after one lap of the ring).
//
// Then the tool as a user runs it: `vesk read -o - | cat > /dev/null` from a
// `vesk serve` of the test pattern, beside a plain pipe of the same bytes
// (this program writing them, through a 1 MiB pipe) into the same cat.
//
// The summary prints the ratios.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/format_table.h"
#include "common/host_interface.h"
#include "common/section_layout.h"
#include "frame_channels.h"

extern char** environ;

namespace {

constexpr int WIDTH = 1920, HEIGHT = 1080;
constexpr int ITERATIONS = 400;
constexpr int BUFFERS = 6;

std::map<std::string, double> frames_per_second;

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double fps = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["fps"] = fps;
    frames_per_second[name] = fps;
}

// One serving process on a marker in a scratch directory of its own, ready
// once the marker is there; SIGTERM ends it if it still runs. It finds no
// stored settings: VESK_CONFIG_DIR names the scratch directory.
class ServedClip {
  public:
    // `command` gives the program and its arguments for the marker's path.
    ServedClip(const char* marker,
               const std::function<std::vector<std::string>(const std::string&)>& command) {
        char pattern[] = "/tmp/vesk_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        path_ = directory_ + "/" + marker;
        const std::string config = "VESK_CONFIG_DIR=" + directory_;
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(config.c_str()));
        env.push_back(nullptr);
        const std::vector<std::string> args = command(path_);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        struct stat info;
        while (pid_ > 0 && stat(path_.c_str(), &info) != 0) {
            if (std::chrono::steady_clock::now() > deadline ||
                waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready_ = pid_ > 0;
    }
    ~ServedClip() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string directory_, path_;
};

// One export by the serve helper with pre-rendered frames, ended by SIGTERM.
class ServingRun : public ServedClip {
  public:
    ServingRun()
        : ServedClip("bench.avu", [](const std::string& path) {
              return std::vector<std::string>{
                  SERVE_HELPER_PATH,       VESK_SRV_PATH,          path,
                  std::to_string(WIDTH),   std::to_string(HEIGHT), "1000000",
                  std::to_string(BUFFERS), "--prerender"};
          }) {}
};

// Slots of the serving run for a format: the multiplier's share of the
// buffers' room.
uint32_t slot_count_of(int32_t format) {
    return static_cast<uint32_t>(BUFFERS * find_format(format)->multiplier);
}
size_t slot_bytes_of(int32_t format) {
    return static_cast<size_t>(creation_slot_size(WIDTH, HEIGHT) * BUFFERS / slot_count_of(format));
}

// `warm_frames` are read before the clock starts: 0 for a cold run.
void BM_Vesk(benchmark::State& state, const char* plugin_path, const std::string& name,
             int warm_frames) {
    void* module = dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL);
    auto get =
        module ? reinterpret_cast<GetInputPluginTableFunction>(dlsym(module, "GetInputPluginTable"))
               : nullptr;
    INPUT_PLUGIN_TABLE* table = get ? get() : nullptr;
    ServingRun run;
    std::string path = run.path();
    INPUT_HANDLE handle = table && run.ready() ? table->func_open(path.data()) : nullptr;
    if (handle == nullptr) {
        state.SkipWithError("no serving run or the plug-in did not open it");
        for (auto _ : state) {
        }
        if (module) dlclose(module);
        return;
    }
    INPUT_INFO info;
    table->func_info_get(handle, &info);
    std::vector<uint8_t> buffer(info.format->biSizeImage);
    int frame = 0;
    bool failed = false;
    for (; frame < warm_frames; ++frame)
        if (table->func_read_video(handle, frame, buffer.data()) <= 0) failed = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (table->func_read_video(handle, frame++, buffer.data()) <= 0) failed = true;
        benchmark::DoNotOptimize(buffer.data());
    }
    record(state, name,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffer.size()));
    if (failed) state.SkipWithError("a read failed");
    table->func_close(handle);
    dlclose(module);
}

template <typename Channel>
void BM_Channel(benchmark::State& state, Channel& channel, size_t frame_bytes,
                const std::string& name, int warm_frames) {
    std::vector<uint8_t> buffer(frame_bytes);
    bool failed = !channel.ok();
    for (int i = 0; i < warm_frames && !failed; ++i)
        if (!channel.receive(buffer.data())) failed = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!failed && !channel.receive(buffer.data())) failed = true;
        benchmark::DoNotOptimize(buffer.data());
    }
    record(state, name,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frame_bytes));
    if (failed) state.SkipWithError("the channel failed");
}

constexpr size_t YUY2_BYTES = size_t{WIDTH} * HEIGHT * 2;
constexpr size_t YC48_BYTES = size_t{WIDTH} * HEIGHT * 6;

struct FormatCase {
    const char* name;
    int32_t format;
    const char* plugin;
    size_t bytes;
};

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(ITERATIONS)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void register_channels() {
    for (const FormatCase& c : {FormatCase{"YUY2", FORMAT_YUY2, VESK_CLI_YUY2_PATH, YUY2_BYTES},
                                FormatCase{"YC48", FORMAT_YC48, VESK_CLI_YC48_PATH, YC48_BYTES}}) {
        const uint32_t slots = slot_count_of(c.format);
        const size_t slot_bytes = slot_bytes_of(c.format);
        for (const bool warm : {false, true}) {
            const std::string when = warm ? "/warm" : "/cold";
            // One lap of the ring, and one more frame to be sure the lap is over.
            const int warm_frames = warm ? static_cast<int>(slots) + 1 : 0;
            const std::string vesk = std::string("vesk/") + c.name + when;
            const std::string ring = std::string("ring/") + c.name + when;
            const char* plugin = c.plugin;
            add(vesk, [=](benchmark::State& s) { BM_Vesk(s, plugin, vesk, warm_frames); });
            const size_t bytes = c.bytes;
            add(ring, [=](benchmark::State& s) {
                RingChannel channel(bytes, ITERATIONS + warm_frames + 16, slots, slot_bytes);
                BM_Channel(s, channel, bytes, ring, warm_frames);
            });
        }
        const std::string pipe = std::string("pipe/") + c.name;
        const size_t bytes = c.bytes;
        add(pipe, [=](benchmark::State& s) {
            PipeChannel channel(bytes, ITERATIONS + 16);
            BM_Channel(s, channel, bytes, pipe, 0);
        });
    }
}

// ---- The tool through a pipe ----------------------------------------------

constexpr size_t Y4M_FRAME_BYTES = 6 + YUY2_BYTES;  // "FRAME\n" and the frame

// Runs `command` with /bin/sh and waits for it; seconds taken, negative on failure.
double run_shell(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// `vesk serve` of the test pattern, waiting for its reader; it ends when the
// reader has read every frame (or by SIGTERM).
class ToolServe : public ServedClip {
  public:
    ToolServe()
        : ServedClip("tool.avu", [](const std::string& path) {
              return std::vector<std::string>{VESK_TOOL_PATH,
                                              "serve",
                                              "--quiet",
                                              "--size",
                                              std::to_string(WIDTH) + "x" + std::to_string(HEIGHT),
                                              "--frames",
                                              std::to_string(ITERATIONS),
                                              path};
          }) {}
};

void BM_ReadThroughCat(benchmark::State& state, const std::string& name) {
    ToolServe serve;
    double seconds = -1;
    for (auto _ : state) {
        if (serve.ready())
            seconds = run_shell(quoted(VESK_TOOL_PATH) + " read --format yuy2 --quiet -o - " +
                                quoted(serve.path()) + " | cat > /dev/null");
    }
    if (seconds <= 0) {
        state.SkipWithError("vesk serve or vesk read failed");
        return;
    }
    state.counters["fps"] = frames_per_second[name] = ITERATIONS / seconds;
}

void BM_PlainPipeThroughCat(benchmark::State& state, const std::string& name,
                            const std::string& self) {
    double seconds = -1;
    for (auto _ : state)
        seconds = run_shell(quoted(self) + " --produce " + std::to_string(Y4M_FRAME_BYTES) + " " +
                            std::to_string(ITERATIONS) + " | cat > /dev/null");
    if (seconds <= 0) {
        state.SkipWithError("the producer failed");
        return;
    }
    state.counters["fps"] = frames_per_second[name] = ITERATIONS / seconds;
}

// `--produce BYTES FRAMES`: the plain side, writing FRAMES blocks of BYTES to
// standard output enlarged to 1 MiB, as vesk read does.
int produce(size_t bytes, int frames) {
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    std::vector<uint8_t> frame(bytes, 0x55);
    for (int i = 0; i < frames; ++i) {
        for (size_t done = 0; done < bytes;) {
            const ssize_t wrote = write(STDOUT_FILENO, frame.data() + done, bytes - done);
            if (wrote <= 0) return 1;
            done += static_cast<size_t>(wrote);
        }
    }
    return 0;
}

void register_tool(const std::string& self) {
    benchmark::RegisterBenchmark(
        "vesk_read_cat/YUY2",
        [](benchmark::State& s) { BM_ReadThroughCat(s, "vesk_read_cat/YUY2"); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "pipe_cat/YUY2",
        [self](benchmark::State& s) { BM_PlainPipeThroughCat(s, "pipe_cat/YUY2", self); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void print_ratios() {
    std::printf("1920x1080, %d frames each\n", ITERATIONS);
    for (const char* format : {"YUY2", "YC48"}) {
        const std::string f = format;
        const double pipe = frames_per_second["pipe/" + f];
        for (const char* when : {"cold", "warm"}) {
            const double vesk = frames_per_second["vesk/" + f + "/" + when];
            const double ring = frames_per_second["ring/" + f + "/" + when];
            if (vesk <= 0 || ring <= 0) continue;
            std::printf("%s %s: vesk %.1f fps, ring %.1f fps (%u slots); vesk/ring %.2f", format,
                        when, vesk, ring, slot_count_of(f == "YUY2" ? FORMAT_YUY2 : FORMAT_YC48),
                        vesk / ring);
            if (pipe > 0) std::printf(", vesk/pipe %.2f (pipe %.1f fps)", vesk / pipe, pipe);
            std::printf("\n");
        }
    }
    const double tool = frames_per_second["vesk_read_cat/YUY2"];
    const double plain = frames_per_second["pipe_cat/YUY2"];
    if (tool > 0 && plain > 0)
        std::printf(
            "vesk read -o - | cat: %.1f fps, plain 1 MiB pipe | cat: %.1f fps; ratio %.2f\n", tool,
            plain, tool / plain);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--produce")
        return produce(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]));
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    register_channels();
    register_tool(self);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
