// Throughput of every converter at 1920x1080 and 1280x720, beside memcpy of
// the same source bytes in the same run. Sources rotate through 16 distinct
// frames and results through a ring of 18 slots, as in a serving run, so no
// frame or slot is still in the cache when it comes round again. Bytes
// processed are source bytes, so every figure compares with memcpy directly.
//
// Every measure runs in ROUNDS interleaved rounds, so that a burst of load on
// a shared machine falls on a converter and its memcpy alike; the summary
// prints each converter's median ratio to memcpy of the same bytes in the
// same round, with the lowest and highest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/format_table.h"
#include "convert/converters.h"
#include "convert/cpu_features.h"
#include "convert/kernel_registry.h"

#if VESK_BENCH_LIBYUV
#include <libyuv/convert.h>
#endif

namespace {

constexpr int SOURCE_FRAMES = 16;
constexpr int SLOTS = 18;
constexpr int ROUNDS = 5;

// Source bytes per second by measure and round: "copy_rows/yuy2/1920x1080#2".
std::map<std::string, double> throughput;

std::string in_round(const std::string& measure, int round) {
    return measure + "#" + std::to_string(round);
}

// The least time one measure runs: a few laps of a slow converter (about
// 12 ms a frame) vary by tens of percent here from one measure to the next,
// MIN_SECONDS of whole laps by a few.
constexpr double MIN_SECONDS = 0.4;

// Times `step` by the wall clock, in whole laps of the slot ring until
// MIN_SECONDS have passed: one benchmark iteration is the whole measure, so the
// setup (sources filled, slots touched) runs once and stays out of the clock.
template <typename Step>
void measure(benchmark::State& state, const std::string& name, size_t source_bytes, Step step) {
    using Clock = std::chrono::steady_clock;
    int64_t steps = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        do {
            for (int i = 0; i < SLOTS; ++i) step();
            steps += SLOTS;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < MIN_SECONDS);
    }
    const int64_t bytes = steps * static_cast<int64_t>(source_bytes);
    if (seconds > 0) throughput[name] = static_cast<double>(bytes) / seconds;
    state.SetBytesProcessed(bytes);
    state.counters["frames"] = static_cast<double>(steps);
}

struct AlignedFree {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using AlignedBytes = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBytes allocate(size_t bytes) {
    const size_t rounded = (bytes + 63) / 64 * 64;
    return AlignedBytes(static_cast<uint8_t*>(std::aligned_alloc(64, rounded)));
}

// Source frames back to back and slots back to back, each start 64-byte aligned,
// every byte touched once so no page is first faulted in during timing.
struct Rotation {
    size_t frame_stride;
    size_t slot_stride;
    AlignedBytes frames;
    AlignedBytes slots;

    Rotation(size_t frame_bytes, size_t slot_bytes)
        : frame_stride((frame_bytes + 63) / 64 * 64),
          slot_stride((slot_bytes + 63) / 64 * 64),
          frames(allocate(frame_stride * SOURCE_FRAMES)),
          slots(allocate(slot_stride * SLOTS)) {
        // Any bytes that are not all alike will do; a xorshift fills the
        // sources fast, so a run's setup does not outlast its measure.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        uint64_t* words = reinterpret_cast<uint64_t*>(frames.get());
        for (size_t i = 0; i < frame_stride * SOURCE_FRAMES / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        std::memset(slots.get(), 0, slot_stride * SLOTS);
    }
    const uint8_t* frame(int64_t turn) const {
        return frames.get() + (turn % SOURCE_FRAMES) * frame_stride;
    }
    uint8_t* slot(int64_t turn) const { return slots.get() + (turn % SLOTS) * slot_stride; }
};

struct Size {
    int32_t width;
    int32_t height;
};

void run_converter(benchmark::State& state, const std::string& name, Converter converter, Size size,
                   const FormatInfo& row) {
    const int32_t bytes_per_pixel = row.bytes_per_pixel;
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * bytes_per_pixel;
    const int32_t pitch = size.width * row.pitch_unit;
    const size_t slot_bytes =
        frame_bytes_in_slot(row, static_cast<uint64_t>(pitch), static_cast<uint64_t>(size.height));
    Rotation rotation(source_bytes, slot_bytes);
    int64_t turn = 0;
    measure(state, name, source_bytes, [&] {
        converter(rotation.slot(turn), rotation.frame(turn), bytes_per_pixel, size.height,
                  size.width, size.width, pitch);
        benchmark::ClobberMemory();
        ++turn;
    });
}

void run_memcpy(benchmark::State& state, const std::string& name, Size size,
                int32_t bytes_per_pixel) {
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * bytes_per_pixel;
    Rotation rotation(source_bytes, source_bytes);
    int64_t turn = 0;
    measure(state, name, source_bytes, [&] {
        std::memcpy(rotation.slot(turn), rotation.frame(turn), source_bytes);
        benchmark::ClobberMemory();
        ++turn;
    });
}

#if VESK_BENCH_LIBYUV
// libyuv writes I420 (U before V); the planes are placed as in a YV12 slot.
void run_libyuv(benchmark::State& state, const std::string& name, Size size) {
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * 2;
    const size_t luma = static_cast<size_t>(size.width) * size.height;
    Rotation rotation(source_bytes, frame_bytes_in_slot(*find_format(FORMAT_YV12),
                                                        static_cast<uint64_t>(size.width),
                                                        static_cast<uint64_t>(size.height)));
    int64_t turn = 0;
    measure(state, name, source_bytes, [&] {
        uint8_t* slot = rotation.slot(turn);
        libyuv::YUY2ToI420(rotation.frame(turn), size.width * 2, slot, size.width,
                           slot + luma + luma / 4, size.width / 2, slot + luma, size.width / 2,
                           size.width, size.height);
        benchmark::ClobberMemory();
        ++turn;
    });
}
#endif

// Every row of FORMAT_TABLE with its plain converter and each converter of
// its family the processor (and VESK_CPU) allows, named "<converter>/<format>";
// each is compared with memcpy of the same number of source bytes.
struct BenchConverter {
    std::string name;
    Converter converter;
    const FormatInfo* row;
};

std::string memcpy_name(const FormatInfo& row) {
    char name[64];
    std::snprintf(name, sizeof(name), "memcpy/%d-byte-pixels", row.bytes_per_pixel);
    return name;
}

std::vector<BenchConverter> bench_converters() {
    std::vector<BenchConverter> all;
    for (const FormatInfo& row : FORMAT_TABLE) {
        const ConverterFamily* family = converter_family(row.slot_conversion);
        char name[128];
        std::snprintf(name, sizeof(name), "%s/%s", family->plain_name, row.read_name);
        all.push_back({name, family->plain, &row});
        for (const ConverterEntry& entry : family->entries) {
            if (!cpu_allows(entry.features)) continue;
            std::snprintf(name, sizeof(name), "%s/%s", entry.name, row.read_name);
            all.push_back({name, entry.convert, &row});
        }
    }
    return all;
}

const std::vector<BenchConverter> CONVERTERS = bench_converters();

// Names are built with snprintf: GCC 12 at -O3 warns falsely on std::string
// concatenation (-Wrestrict), and warnings are errors here.
std::string bench_name(const char* what, Size size) {
    char name[128];
    std::snprintf(name, sizeof(name), "%s/%dx%d", what, size.width, size.height);
    return name;
}

// One iteration: measure() times whole laps for MIN_SECONDS itself.
void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

constexpr Size SIZES[] = {{1920, 1080}, {1280, 720}};

void register_round(int round) {
    for (const Size& size : SIZES) {
        std::vector<std::string> copied;
        for (const FormatInfo& row : FORMAT_TABLE) {
            const std::string what = memcpy_name(row);
            if (std::find(copied.begin(), copied.end(), what) != copied.end()) continue;
            copied.push_back(what);
            const std::string name = in_round(bench_name(what.c_str(), size), round);
            const int32_t bytes_per_pixel = row.bytes_per_pixel;
            add(name,
                [=](benchmark::State& state) { run_memcpy(state, name, size, bytes_per_pixel); });
        }
        for (const BenchConverter& entry : CONVERTERS) {
            const std::string name = in_round(bench_name(entry.name.c_str(), size), round);
            add(name, [=](benchmark::State& state) {
                run_converter(state, name, entry.converter, size, *entry.row);
            });
        }
#if VESK_BENCH_LIBYUV
        if (size.width == 1920) {
            const std::string name = in_round(bench_name("libyuv_YUY2ToI420/yuy2", size), round);
            add(name, [=](benchmark::State& state) { run_libyuv(state, name, size); });
        }
#endif
    }
}

void print_ratio(const std::string& converter, const std::string& base_name, Size size) {
    std::vector<double> ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        const double own = throughput[in_round(bench_name(converter.c_str(), size), round)];
        const double base = throughput[in_round(bench_name(base_name.c_str(), size), round)];
        if (own > 0 && base > 0) ratios.push_back(own / base);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    const size_t middle = ratios.size() / 2;
    const double median =
        ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
    std::printf("%-44s %.2f (%.2f to %.2f over %zu rounds)\n",
                bench_name(converter.c_str(), size).c_str(), median, ratios.front(), ratios.back(),
                ratios.size());
}

void print_ratios() {
    std::printf("converter / memcpy of the same source bytes, medians over the rounds\n");
    for (const Size& size : SIZES) {
        for (const BenchConverter& entry : CONVERTERS)
            print_ratio(entry.name, memcpy_name(*entry.row), size);
#if VESK_BENCH_LIBYUV
        if (size.width == 1920)
            print_ratio("libyuv_YUY2ToI420/yuy2", memcpy_name(*find_format(FORMAT_YUY2)), size);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int round = 0; round < ROUNDS; ++round) register_round(round);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
