// End to end at 1920 x 1080: frames per second that a client plug-in, called
// directly in this process, receives from a serving run of vesk_srv in
// another process whose host hands out pre-rendered frames; beside it, in the
// same run, a pipe of the same frames between two processes and a bare
// shared-memory ring (copy in, copy out, futex wake). The summary prints the
// ratios: vesk against the ring bound and against the pipe.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/host_interface.h"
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

// One export by the serve helper with pre-rendered frames, ended by SIGTERM.
class ServingRun {
public:
    ServingRun() {
        char pattern[] = "/tmp/vesk_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        path_ = directory_ + "/bench.avu";
        const std::string args[] = {SERVE_HELPER_PATH, VESK_SRV_PATH, path_, std::to_string(WIDTH),
                                    std::to_string(HEIGHT), "1000000", std::to_string(BUFFERS),
                                    "--prerender"};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        struct stat info;
        while (pid_ > 0 && stat(path_.c_str(), &info) != 0) {
            if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready_ = pid_ > 0;
    }
    ~ServingRun() {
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

void BM_Vesk(benchmark::State& state, const char* plugin_path, const char* name) {
    void* module = dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL);
    auto get = module ? reinterpret_cast<GetInputPluginTableFunction>(dlsym(module, "GetInputPluginTable"))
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
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (table->func_read_video(handle, frame++, buffer.data()) <= 0) failed = true;
        benchmark::DoNotOptimize(buffer.data());
    }
    record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
    if (failed) state.SkipWithError("a read failed");
    table->func_close(handle);
    dlclose(module);
}

template <typename Channel>
void BM_Channel(benchmark::State& state, size_t frame_bytes, const char* name) {
    Channel channel(frame_bytes, ITERATIONS + 16);
    std::vector<uint8_t> buffer(frame_bytes);
    bool failed = !channel.ok();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!failed && !channel.receive(buffer.data())) failed = true;
        benchmark::DoNotOptimize(buffer.data());
    }
    record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame_bytes));
    if (failed) state.SkipWithError("the channel failed");
}

constexpr size_t YUY2_BYTES = size_t{WIDTH} * HEIGHT * 2;
constexpr size_t YC48_BYTES = size_t{WIDTH} * HEIGHT * 6;

void register_all() {
    for (const auto& [format, plugin, bytes] :
         {std::tuple{"YUY2", VESK_CLI_YUY2_PATH, YUY2_BYTES}, std::tuple{"YC48", VESK_CLI_YC48_PATH, YC48_BYTES}}) {
        const std::string vesk = std::string("vesk/") + format;
        const std::string ring = std::string("ring/") + format;
        const std::string pipe = std::string("pipe/") + format;
        benchmark::RegisterBenchmark(vesk.c_str(), [=](benchmark::State& s) { BM_Vesk(s, plugin, vesk.c_str()); })
            ->Iterations(ITERATIONS)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(ring.c_str(), [=](benchmark::State& s) { BM_Channel<RingChannel>(s, bytes, ring.c_str()); })
            ->Iterations(ITERATIONS)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(pipe.c_str(), [=](benchmark::State& s) { BM_Channel<PipeChannel>(s, bytes, pipe.c_str()); })
            ->Iterations(ITERATIONS)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

void print_ratios() {
    for (const char* format : {"YUY2", "YC48"}) {
        const double vesk = frames_per_second[std::string("vesk/") + format];
        const double ring = frames_per_second[std::string("ring/") + format];
        const double pipe = frames_per_second[std::string("pipe/") + format];
        if (vesk <= 0 || ring <= 0 || pipe <= 0) continue;
        std::printf("%s 1920x1080: vesk %.1f fps, ring %.1f fps, pipe %.1f fps; vesk/ring %.2f, vesk/pipe %.2f\n",
                    format, vesk, ring, pipe, vesk / ring, vesk / pipe);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
