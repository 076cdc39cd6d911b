// Throughput of every converter at 1920x1080 and 1280x720, beside memcpy of
// the same source bytes in the same run. Sources rotate through 16 distinct
// frames and results through a ring of 18 slots, as in a serving run, so no
// frame or slot is still in the cache when it comes round again. Bytes
// processed are source bytes, so every figure compares with memcpy directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/format_table.h"
#include "convert/converters.h"

#if VESK_BENCH_LIBYUV
#include <libyuv/convert.h>
#endif

namespace {

constexpr int SOURCE_FRAMES = 16;
constexpr int SLOTS = 18;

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
        std::mt19937 generator(12345);
        uint32_t* words = reinterpret_cast<uint32_t*>(frames.get());
        for (size_t i = 0; i < frame_stride * SOURCE_FRAMES / 4; ++i) words[i] = generator();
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

void run_converter(benchmark::State& state, Converter converter, Size size, int32_t bytes_per_pixel,
                   bool yv12) {
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * bytes_per_pixel;
    const int32_t pitch = yv12 ? size.width : size.width * bytes_per_pixel;
    const size_t slot_bytes =
        frame_bytes_in_slot(*find_format(yv12 ? FORMAT_YV12 : FORMAT_YUY2),
                            static_cast<uint64_t>(pitch), static_cast<uint64_t>(size.height));
    Rotation rotation(source_bytes, yv12 ? slot_bytes : source_bytes);
    int64_t turn = 0;
    for (auto _ : state) {
        converter(rotation.slot(turn), rotation.frame(turn), bytes_per_pixel, size.height,
                  size.width, size.width, pitch);
        benchmark::ClobberMemory();
        ++turn;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source_bytes));
}

void run_memcpy(benchmark::State& state, Size size, int32_t bytes_per_pixel) {
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * bytes_per_pixel;
    Rotation rotation(source_bytes, source_bytes);
    int64_t turn = 0;
    for (auto _ : state) {
        std::memcpy(rotation.slot(turn), rotation.frame(turn), source_bytes);
        benchmark::ClobberMemory();
        ++turn;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source_bytes));
}

#if VESK_BENCH_LIBYUV
// libyuv writes I420 (U before V); the planes are placed as in a YV12 slot.
void run_libyuv(benchmark::State& state, Size size) {
    const size_t source_bytes = static_cast<size_t>(size.width) * size.height * 2;
    const size_t luma = static_cast<size_t>(size.width) * size.height;
    Rotation rotation(source_bytes, frame_bytes_in_slot(*find_format(FORMAT_YV12),
                                                        static_cast<uint64_t>(size.width),
                                                        static_cast<uint64_t>(size.height)));
    int64_t turn = 0;
    for (auto _ : state) {
        uint8_t* slot = rotation.slot(turn);
        libyuv::YUY2ToI420(rotation.frame(turn), size.width * 2, slot, size.width,
                           slot + luma + luma / 4, size.width / 2, slot + luma, size.width / 2,
                           size.width, size.height);
        benchmark::ClobberMemory();
        ++turn;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source_bytes));
}
#endif

struct ConverterEntry {
    const char* name;
    Converter converter;
    int32_t bytes_per_pixel;
    bool yv12;
};

const ConverterEntry CONVERTERS[] = {
    {"copy_rows/yuy2", copy_rows, 2, false},
    {"copy_rows_sse2/yuy2", copy_rows_sse2, 2, false},
    {"copy_rows/rgb24", copy_rows, 3, false},
    {"copy_rows_sse2/rgb24", copy_rows_sse2, 3, false},
    {"copy_rows_flipped/rgb24", copy_rows_flipped, 3, false},
    {"copy_rows_flipped_sse2/rgb24", copy_rows_flipped_sse2, 3, false},
    {"copy_rows/yc48", copy_rows, 6, false},
    {"copy_rows_sse2/yc48", copy_rows_sse2, 6, false},
    {"yuy2_to_yv12/yuy2", yuy2_to_yv12, 2, true},
    {"yuy2_to_yv12_mmx/yuy2", yuy2_to_yv12_mmx, 2, true},
    {"yuy2_to_yv12_sse2/yuy2", yuy2_to_yv12_sse2, 2, true},
    {"yuy2_to_yv12_interlaced/yuy2", yuy2_to_yv12_interlaced, 2, true},
    {"yuy2_to_yv12_interlaced_mmx/yuy2", yuy2_to_yv12_interlaced_mmx, 2, true},
    {"yuy2_to_yv12_interlaced_sse2/yuy2", yuy2_to_yv12_interlaced_sse2, 2, true},
};

// Names are built with snprintf: GCC 12 at -O3 warns falsely on std::string
// concatenation (-Wrestrict), and warnings are errors here.
std::string bench_name(const char* what, Size size) {
    char name[128];
    std::snprintf(name, sizeof(name), "%s/%dx%d", what, size.width, size.height);
    return name;
}

void register_all() {
    const Size sizes[] = {{1920, 1080}, {1280, 720}};
    for (const Size& size : sizes) {
        const char* memcpy_names[] = {"memcpy/yuy2", "memcpy/rgb24", "memcpy/yc48"};
        const int32_t memcpy_pixel_bytes[] = {2, 3, 6};
        for (int k = 0; k < 3; ++k) {
            benchmark::RegisterBenchmark(bench_name(memcpy_names[k], size).c_str(), run_memcpy,
                                         size, memcpy_pixel_bytes[k])
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const ConverterEntry& entry : CONVERTERS) {
            benchmark::RegisterBenchmark(bench_name(entry.name, size).c_str(), run_converter,
                                         entry.converter, size, entry.bytes_per_pixel, entry.yv12)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
#if VESK_BENCH_LIBYUV
        if (size.width == 1920) {
            benchmark::RegisterBenchmark(bench_name("libyuv_YUY2ToI420/yuy2", size).c_str(),
                                         run_libyuv, size)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
