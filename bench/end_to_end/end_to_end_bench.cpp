// End to end at 1920 x 1080: frames per second that a client plug-in, called
// directly in this process, receives from a serving run of vesk_srv in
// another process whose host hands out pre-rendered frames; beside it, in the
// same run, a pipe of the same frames between two processes (1 MiB buffer)
// and a bare shared-memory ring (copy in, copy out, futex wake) with the
// serving run's slot count and slot size. Each is measured cold (a fresh run,
// its first frame included) and warm (after one lap of the ring). A cold
// serving run's server has prepared its section's pages before the client
// came; a cold ring in fresh memory pays for all of them in its timed lap,
// so beside it stands a cold ring whose pages were touched before the clock.
//
// Then the tool as a user runs it: `vesk read -o - | cat > /dev/null` from a
// `vesk serve` of the test pattern (frames copied into the pipe, and lent
// to it with --lend), beside a plain pipe of the same bytes (this program
// writing them, through a 1 MiB pipe) into the same cat; and
// the YUV4MPEG2 mappings that compute (yc48, rgb24) beside the same reads
// with --raw.
//
// Every measure runs in ROUNDS interleaved rounds, so a burst of load on a
// shared machine falls on both sides of a comparison alike; the summary prints
// each ratio's median over the rounds, with its lowest and highest.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
constexpr int ROUNDS = 5;

// Frames per second by measure and round: "vesk/YUY2/cold#2".
std::map<std::string, double> frames_per_second;

std::string in_round(const std::string& measure, int round) {
    return measure + "#" + std::to_string(round);
}

void record_fps(benchmark::State& state, const std::string& name, double fps) {
    state.counters["fps"] = fps;
    frames_per_second[name] = fps;
}

void record(benchmark::State& state, const std::string& name, double seconds) {
    record_fps(state, name, seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0);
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
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

void add(const std::string& name, int iterations, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(iterations)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void register_channels(int round) {
    for (const FormatCase& c : {FormatCase{"YUY2", FORMAT_YUY2, VESK_CLI_YUY2_PATH, YUY2_BYTES},
                                FormatCase{"YC48", FORMAT_YC48, VESK_CLI_YC48_PATH, YC48_BYTES}}) {
        const uint32_t slots = slot_count_of(c.format);
        const size_t slot_bytes = slot_bytes_of(c.format);
        for (const bool warm : {false, true}) {
            const std::string when = warm ? "/warm" : "/cold";
            // One lap of the ring, and one more frame to be sure the lap is over.
            const int warm_frames = warm ? static_cast<int>(slots) + 1 : 0;
            const std::string vesk = in_round(std::string("vesk/") + c.name + when, round);
            const std::string ring = in_round(std::string("ring/") + c.name + when, round);
            const char* plugin = c.plugin;
            add(vesk, ITERATIONS,
                [=](benchmark::State& s) { BM_Vesk(s, plugin, vesk, warm_frames); });
            const size_t bytes = c.bytes;
            add(ring, ITERATIONS, [=](benchmark::State& s) {
                RingChannel channel(bytes, ITERATIONS + warm_frames + 16, slots, slot_bytes);
                BM_Channel(s, channel, bytes, ring, warm_frames);
            });
            if (!warm) {
                const std::string touched =
                    in_round(std::string("ring/") + c.name + "/touched", round);
                add(touched, ITERATIONS, [=](benchmark::State& s) {
                    RingChannel channel(bytes, ITERATIONS + 16, slots, slot_bytes, true);
                    BM_Channel(s, channel, bytes, touched, 0);
                });
            }
        }
        const std::string pipe = in_round(std::string("pipe/") + c.name, round);
        const size_t bytes = c.bytes;
        add(pipe, ITERATIONS, [=](benchmark::State& s) {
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

// One `vesk read` of a whole clip into cat: YUV4MPEG2, or --raw.
struct ToolRead {
    const char* measure;
    const char* format;
    bool raw;
    bool lend = false;  // --lend: frames lent to the pipe, not copied into it
};

constexpr ToolRead TOOL_READS[] = {
    {"read_cat/yuy2", "yuy2", false},   {"read_cat/yuy2/lend", "yuy2", false, true},
    {"read_cat/yc48", "yc48", false},   {"read_cat/yc48/raw", "yc48", true},
    {"read_cat/rgb24", "rgb24", false}, {"read_cat/rgb24/raw", "rgb24", true},
};

void BM_ReadThroughCat(benchmark::State& state, const ToolRead& read, const std::string& name) {
    ToolServe serve;
    double seconds = -1;
    for (auto _ : state) {
        if (serve.ready())
            seconds = run_shell(quoted(VESK_TOOL_PATH) + " read --format " + read.format +
                                (read.raw ? " --raw" : "") + (read.lend ? " --lend" : "") +
                                " --quiet -o - " + quoted(serve.path()) + " | cat > /dev/null");
    }
    if (seconds <= 0) {
        state.SkipWithError("vesk serve or vesk read failed");
        return;
    }
    record_fps(state, name, ITERATIONS / seconds);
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
    record_fps(state, name, ITERATIONS / seconds);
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

void register_tool(int round, const std::string& self) {
    for (const ToolRead& read : TOOL_READS) {
        const std::string name = in_round(read.measure, round);
        add(name, 1, [&read, name](benchmark::State& s) { BM_ReadThroughCat(s, read, name); });
    }
    const std::string plain = in_round("pipe_cat/yuy2", round);
    add(plain, 1, [plain, self](benchmark::State& s) { BM_PlainPipeThroughCat(s, plain, self); });
}

// ---- The summary ----------------------------------------------------------

struct Spread {
    double median = 0, lowest = 0, highest = 0;
    size_t rounds = 0;
};

Spread spread_of(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.rounds = values.size();
    spread.lowest = values.front();
    spread.highest = values.back();
    const size_t middle = values.size() / 2;
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return spread;
}

// The measure's frames per second over the rounds it succeeded in.
Spread fps_of(const std::string& measure) {
    std::vector<double> values;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto found = frames_per_second.find(in_round(measure, round));
        if (found != frames_per_second.end() && found->second > 0) values.push_back(found->second);
    }
    return spread_of(values);
}

// The ratio of two measures taken in the same round, over the rounds both succeeded in.
Spread ratio_of(const std::string& measure, const std::string& yardstick) {
    std::vector<double> values;
    for (int round = 0; round < ROUNDS; ++round) {
        const double over = frames_per_second[in_round(measure, round)];
        const double under = frames_per_second[in_round(yardstick, round)];
        if (over > 0 && under > 0) values.push_back(over / under);
    }
    return spread_of(values);
}

void print_ratio(const std::string& label, const std::string& measure,
                 const std::string& yardstick) {
    const Spread fps = fps_of(measure), base = fps_of(yardstick);
    const Spread ratio = ratio_of(measure, yardstick);
    if (ratio.rounds == 0) return;
    std::printf("%-28s %8.1f fps / %8.1f fps = %.2f (%.2f to %.2f over %zu rounds)\n",
                label.c_str(), fps.median, base.median, ratio.median, ratio.lowest, ratio.highest,
                ratio.rounds);
}

void print_ratios() {
    std::printf("1920x1080, %d frames each; medians over the rounds\n", ITERATIONS);
    for (const char* format : {"YUY2", "YC48"}) {
        const std::string f = format;
        const uint32_t slots = slot_count_of(f == "YUY2" ? FORMAT_YUY2 : FORMAT_YC48);
        for (const char* when : {"cold", "warm"}) {
            const std::string vesk = "vesk/" + f + "/" + when;
            print_ratio(f + " " + when + ", vesk / ring (" + std::to_string(slots) + " slots)",
                        vesk, "ring/" + f + "/" + when);
            if (std::string(when) == "cold")
                print_ratio(f + " cold, vesk / touched ring", vesk, "ring/" + f + "/touched");
            print_ratio(f + " " + when + ", vesk / pipe", vesk, "pipe/" + f);
        }
    }
    print_ratio("vesk read | cat / pipe | cat", "read_cat/yuy2", "pipe_cat/yuy2");
    print_ratio("read --lend | cat / pipe | cat", "read_cat/yuy2/lend", "pipe_cat/yuy2");
    print_ratio("read --lend / read, | cat", "read_cat/yuy2/lend", "read_cat/yuy2");
    print_ratio("YUV4MPEG2 / --raw, yc48", "read_cat/yc48", "read_cat/yc48/raw");
    print_ratio("YUV4MPEG2 / --raw, rgb24", "read_cat/rgb24", "read_cat/rgb24/raw");
}

// ---- Whole runs by buffer count -------------------------------------------

// `--whole-runs`: one short job per size and buffer count, the way a script
// runs it: a client opens a serving run that is ready (its marker there) and
// reads every frame once, forward, YUY2; its time runs from the open to the
// last frame. Beside it in the same round, a ring in fresh memory with the
// run's slot count and slot size, timed from its making to the last frame:
// both sides pay every first touch of their pages. A serving run's page
// preparation counts where it happens: before the open while the server
// waits, or during the run.
struct WholeRunSize {
    const char* name;
    int width, height, frames;
};
constexpr WholeRunSize WHOLE_RUN_SIZES[] = {
    {"720p", 1280, 720, 300}, {"1080p", 1920, 1080, 200}, {"4K", 3840, 2160, 60}};
constexpr int WHOLE_RUN_BUFFERS[] = {1, 2, 6, 16, 32};
constexpr int WHOLE_RUN_ROUNDS = 3;

// Seconds of one served run read whole by the YUY2 plug-in; negative on failure.
double whole_vesk_run(const WholeRunSize& size, int buffers, const std::string& server) {
    void* module = dlopen(VESK_CLI_YUY2_PATH, RTLD_NOW | RTLD_LOCAL);
    auto get =
        module ? reinterpret_cast<GetInputPluginTableFunction>(dlsym(module, "GetInputPluginTable"))
               : nullptr;
    INPUT_PLUGIN_TABLE* table = get ? get() : nullptr;
    double seconds = -1;
    {
        ServedClip run("whole.avu", [&](const std::string& path) {
            return std::vector<std::string>{SERVE_HELPER_PATH,
                                            server,
                                            path,
                                            std::to_string(size.width),
                                            std::to_string(size.height),
                                            std::to_string(size.frames),
                                            std::to_string(buffers),
                                            "--prerender"};
        });
        std::string path = run.path();
        if (table != nullptr && run.ready()) {
            const auto start = std::chrono::steady_clock::now();
            INPUT_HANDLE handle = table->func_open(path.data());
            if (handle != nullptr) {
                INPUT_INFO info;
                table->func_info_get(handle, &info);
                std::vector<uint8_t> buffer(info.format->biSizeImage);
                bool failed = false;
                for (int frame = 0; frame < size.frames; ++frame)
                    if (table->func_read_video(handle, frame, buffer.data()) <= 0) failed = true;
                table->func_close(handle);
                if (!failed)
                    seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
            }
        }
    }
    if (module) dlclose(module);
    return seconds;
}

// Seconds of a ring of the run's slots in fresh memory, from its making to its last frame.
double whole_ring_run(const WholeRunSize& size, int buffers) {
    const size_t bytes = size_t{static_cast<size_t>(size.width)} * size.height * 2;
    const uint32_t slots = static_cast<uint32_t>(buffers * find_format(FORMAT_YUY2)->multiplier);
    const size_t slot_bytes = static_cast<size_t>(creation_slot_size(size.width, size.height) *
                                                  static_cast<uint64_t>(buffers) / slots);
    std::vector<uint8_t> buffer(bytes);
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    {
        RingChannel ring(bytes, size.frames, slots, slot_bytes);
        failed = !ring.ok();
        for (int frame = 0; frame < size.frames && !failed; ++frame)
            if (!ring.receive(buffer.data())) failed = true;
    }
    benchmark::DoNotOptimize(buffer.data());
    return failed ? -1
                  : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `other`, when not empty, is another build of vesk_srv.auo (an older one, say),
// run in the same rounds and given as a ratio to the ring and to this build.
int run_whole_runs(const std::string& other) {
    std::map<std::string, std::vector<double>> vesk_fps, ring_fps, ratios, other_fps, other_ratios,
        over_other;
    for (int round = 0; round < WHOLE_RUN_ROUNDS; ++round) {
        for (const WholeRunSize& size : WHOLE_RUN_SIZES) {
            for (const int buffers : WHOLE_RUN_BUFFERS) {
                const std::string key = std::string(size.name) + " " + std::to_string(buffers);
                // Alternating which side goes first, so neither always follows the other.
                double vesk = 0, ring = 0, earlier = 1;
                if (round % 2 == 0) {
                    vesk = whole_vesk_run(size, buffers, VESK_SRV_PATH);
                    if (!other.empty()) earlier = whole_vesk_run(size, buffers, other);
                    ring = whole_ring_run(size, buffers);
                } else {
                    ring = whole_ring_run(size, buffers);
                    if (!other.empty()) earlier = whole_vesk_run(size, buffers, other);
                    vesk = whole_vesk_run(size, buffers, VESK_SRV_PATH);
                }
                if (vesk <= 0 || ring <= 0 || earlier <= 0) {
                    std::fprintf(stderr, "%s buffers: a run failed\n", key.c_str());
                    continue;
                }
                // Each run as it ends, so a long sweep that is stopped still says what it saw.
                std::fprintf(
                    stderr, "round %d, %s buffers: vesk %.1f fps, ring %.1f fps%s\n", round + 1,
                    key.c_str(), size.frames / vesk, size.frames / ring,
                    other.empty()
                        ? ""
                        : (", other " + std::to_string(size.frames / earlier) + " fps").c_str());
                vesk_fps[key].push_back(size.frames / vesk);
                ring_fps[key].push_back(size.frames / ring);
                ratios[key].push_back(ring / vesk);
                if (!other.empty()) {
                    other_fps[key].push_back(size.frames / earlier);
                    other_ratios[key].push_back(ring / earlier);
                    over_other[key].push_back(earlier / vesk);
                }
            }
        }
        std::fprintf(stderr, "whole runs: round %d of %d done\n", round + 1, WHOLE_RUN_ROUNDS);
    }
    std::printf("whole runs, YUY2 forward, each side cold; medians over %d rounds\n",
                WHOLE_RUN_ROUNDS);
    std::printf("%-6s %7s %10s %10s %7s %7s %7s\n", "size", "buffers", "vesk fps", "ring fps",
                "ratio", "lowest", "highest");
    if (!other.empty())
        std::printf(
            "  then the other build: its fps, its ratio to the ring, and this build's\n"
            "  speed over it (median, lowest, highest)\n");
    for (const WholeRunSize& size : WHOLE_RUN_SIZES) {
        for (const int buffers : WHOLE_RUN_BUFFERS) {
            const std::string key = std::string(size.name) + " " + std::to_string(buffers);
            const Spread ratio = spread_of(ratios[key]);
            if (ratio.rounds == 0) continue;
            std::printf("%-6s %7d %10.1f %10.1f %7.2f %7.2f %7.2f\n", size.name, buffers,
                        spread_of(vesk_fps[key]).median, spread_of(ring_fps[key]).median,
                        ratio.median, ratio.lowest, ratio.highest);
            if (other.empty()) continue;
            const Spread to_ring = spread_of(other_ratios[key]), gain = spread_of(over_other[key]);
            std::printf(
                "  other %10.1f fps, / ring %.2f (%.2f to %.2f), this / other %.2f "
                "(%.2f to %.2f)\n",
                spread_of(other_fps[key]).median, to_ring.median, to_ring.lowest, to_ring.highest,
                gain.median, gain.lowest, gain.highest);
        }
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--produce")
        return produce(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]));
    if (argc >= 2 && argc <= 3 && std::string(argv[1]) == "--whole-runs")
        return run_whole_runs(argc == 3 ? argv[2] : "");
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    for (int round = 0; round < ROUNDS; ++round) {
        register_channels(round);
        register_tool(round, self);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
