// Whole 8-bit YUV4MPEG2 frames into the three host layouts, the way
// `vesk serve --input` converts them, by every build of the input row kernels
// (plain, SSE2, AVX2) and by the per-pixel loop the source used before it had
// kernels ("old", YUY2 only: the layout a served clip is mostly read in).
// Sources rotate through 8 frames and results through 8 buffers, each touched
// before timing, so no frame is still in the cache and no page is fresh.
//
// Every measure runs in ROUNDS interleaved rounds; the summary prints each
// build's speed over the plain build's in the same round: the median with the
// lowest and highest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tool/input/y4m_frame_conversion.h"
#include "convert/y4m_input_rows.h"

namespace {

// Sources and outputs both rotate through this many buffers.
constexpr int ROTATION = 8;
constexpr int ROUNDS = 5;
// With 32 iterations, each frame and each output buffer is used four times in a run.
constexpr int ITERATIONS = 4 * ROTATION;

// Wall seconds of each run, keyed by measure_name and read by print_summary after all runs.
std::map<std::string, double> seconds_of;

struct Clip {
    Y4mHeader header;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::vector<uint8_t>> outputs;
};

// A fixed-seed xorshift generator gives every build and round the same frame contents. The outputs
// are filled with 1 so their pages exist before timing.
Clip make_clip(int width, int height, Y4mChroma chroma, HostLayout layout) {
    Clip clip;
    clip.header.width = width;
    clip.header.height = height;
    clip.header.chroma = chroma;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < ROTATION; ++i) {
        std::vector<uint8_t> frame(static_cast<size_t>(clip.header.frame_bytes()));
        for (uint8_t& byte : frame) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<uint8_t>(state);
        }
        clip.frames.push_back(std::move(frame));
        clip.outputs.emplace_back(
            static_cast<size_t>(width) * height * static_cast<size_t>(host_bytes_per_pixel(layout)),
            uint8_t{1});
    }
    return clip;
}

// The source's conversion to YUY2 before the kernels, pixel by pixel.
void old_to_yuy2(const Y4mHeader& header, const uint8_t* planes, uint8_t* out) {
    const int chroma_width = header.chroma_width();
    const size_t plane = static_cast<size_t>(chroma_width) * header.chroma_height();
    const uint8_t* u_plane = planes + static_cast<size_t>(header.width) * header.height;
    for (int y = 0; y < header.height; ++y) {
        const uint8_t* luma = planes + static_cast<size_t>(y) * header.width;
        // 4:2:0 chroma has half as many rows, so luma row 5 reads chroma row 2.
        const int row = header.chroma == Y4mChroma::C420 ? y / 2 : y;
        const uint8_t* u = u_plane + static_cast<size_t>(row) * chroma_width;
        // The V plane directly follows the U plane, one chroma plane later.
        const uint8_t* v = u + plane;
        // With 4:2:0 and 4:2:2, a pixel pair shares sample x/2. With 4:4:4 the two neighbours are
        // averaged, rounding half up, so 10 and 13 give 12; a last odd column uses its own sample.
        const auto pair_chroma = [&](const uint8_t* c, int x) {
            if (header.chroma != Y4mChroma::C444) return static_cast<int>(c[x / 2]);
            if (x + 1 >= header.width) return static_cast<int>(c[x]);
            return (c[x] + c[x + 1] + 1) / 2;
        };
        // Each pair of pixels becomes Y0 U Y1 V; with an odd width, the last pixel writes only Y
        // and U.
        for (int x = 0; x < header.width; x += 2) {
            *out++ = luma[x];
            *out++ = static_cast<uint8_t>(pair_chroma(u, x));
            if (x + 1 < header.width) {
                *out++ = luma[x + 1];
                *out++ = static_cast<uint8_t>(pair_chroma(v, x));
            }
        }
    }
}

struct Build {
    const char* name;
    const Y4mInputRows* rows;  // null: the old loop
};

struct Case {
    const char* name;
    Y4mChroma chroma;
    HostLayout layout;
};

const Case CASES[] = {
    {"420/yuy2", Y4mChroma::C420, HostLayout::YUY2},
    {"422/yuy2", Y4mChroma::C422, HostLayout::YUY2},
    {"444/yuy2", Y4mChroma::C444, HostLayout::YUY2},
    {"420/yc48", Y4mChroma::C420, HostLayout::YC48},
    {"444/yc48", Y4mChroma::C444, HostLayout::YC48},
    {"420/rgb24", Y4mChroma::C420, HostLayout::RGB24},
    {"444/rgb24", Y4mChroma::C444, HostLayout::RGB24},
};

// The round is part of the name, so each round is registered as its own benchmark, for example
// "sse2/420/yuy2/1920x1080#3".
std::string measure_name(const char* build, const Case& c, int round) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s/%s/1920x1080#%d", build, c.name, round);
    return name;
}

void run(benchmark::State& state, const std::string& name, const Build& build, const Case& c) {
    Clip clip = make_clip(1920, 1080, c.chroma, c.layout);
    int turn = 0;
    // The clock starts after the clip is built, so generating and touching buffers is not counted.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const uint8_t* planes = clip.frames[turn % ROTATION].data();
        uint8_t* out = clip.outputs[turn % ROTATION].data();
        if (build.rows != nullptr) {
            convert_y4m_frame(clip.header, planes, c.layout, out, *build.rows);
        } else {
            old_to_yuy2(clip.header, planes, out);
        }
        // Keeps the writes to `out` from being optimised away.
        benchmark::ClobberMemory();
        ++turn;
    }
    // The iteration count is fixed, so the ratio of two runs' total seconds is their speed ratio.
    seconds_of[name] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
}

std::vector<Build> builds() {
    // The plain and old builds are always present; sse2 and avx2 join only when their getters
    // return a table.
    std::vector<Build> all = {{"plain", &plain_y4m_input_rows()}, {"old", nullptr}};
    if (sse2_y4m_input_rows() != nullptr) all.push_back({"sse2", sse2_y4m_input_rows()});
    if (avx2_y4m_input_rows() != nullptr) all.push_back({"avx2", avx2_y4m_input_rows()});
    return all;
}

void print_summary() {
    std::printf(
        "\nspeed over the plain build in the same round (frames per second ratio), "
        "median (lowest to highest) over %d rounds\n",
        ROUNDS);
    for (const Case& c : CASES) {
        for (const Build& build : builds()) {
            if (std::string(build.name) == "plain") continue;
            // Skips the same combinations that registration skips: the old loop writes YUY2 only.
            if (build.rows == nullptr && c.layout != HostLayout::YUY2) continue;
            std::vector<double> ratios;
            for (int round = 0; round < ROUNDS; ++round) {
                const double plain = seconds_of[measure_name("plain", c, round)];
                const double own = seconds_of[measure_name(build.name, c, round)];
                // A missing name reads as 0 through operator[], and that round is then left out. A
                // ratio above 1 means faster than plain.
                if (plain > 0 && own > 0) ratios.push_back(plain / own);
            }
            if (ratios.empty()) continue;
            std::sort(ratios.begin(), ratios.end());
            // With 5 rounds, index 2 is the middle of the sorted ratios.
            std::printf("%-6s %-10s %6.2f (%.2f to %.2f)\n", build.name, c.name,
                        ratios[ratios.size() / 2], ratios.front(), ratios.back());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The round is the outermost loop, so every build and case of one round runs before the next
    // round begins, which interleaves the rounds.
    for (int round = 0; round < ROUNDS; ++round) {
        for (const Case& c : CASES) {
            for (const Build& build : builds()) {
                if (build.rows == nullptr && c.layout != HostLayout::YUY2) continue;
                const std::string name = measure_name(build.name, c, round);
                // The lambda captures name, build and case by value, since `name` goes out of
                // scope after each pass.
                benchmark::RegisterBenchmark(
                    name.c_str(), [=](benchmark::State& state) { run(state, name, build, c); })
                    ->Iterations(ITERATIONS)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after every run, since the summary reads seconds_of.
    print_summary();
    return 0;
}
