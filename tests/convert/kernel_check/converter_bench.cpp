// Each converter the processor allows, timed against memcpy of the same
// source bytes at 1920x1080 with the frame and the slot warm in the cache
// hierarchy as in a serving run that keeps up: one call of the converter,
// then one memcpy, round after round, each timed in the thread's CPU time
// (time the scheduler gives another process is not counted). The ratio of a
// round is memcpy's time over the converter's: 1 is memcpy's speed.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/format_table.h"
#include "convert/cpu_features.h"
#include "convert/kernel_registry.h"
#include "kernel_check.h"

namespace {

constexpr int32_t WIDTH = 1920;
constexpr int32_t HEIGHT = 1080;

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// 64-byte aligned, every page touched.
struct Buffer {
    uint8_t* bytes;
    explicit Buffer(size_t size)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64))) {
        if (bytes != nullptr) std::memset(bytes, 0x5A, size);
    }
    ~Buffer() { std::free(bytes); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
};

// One row of FORMAT_TABLE with one of its converters.
void bench_one(const FormatInfo& c, const char* name, Converter convert, int rounds, FILE* out) {
    const size_t source_bytes = static_cast<size_t>(WIDTH) * HEIGHT * c.bytes_per_pixel;
    const int32_t pitch = WIDTH * c.pitch_unit;
    const size_t slot_bytes = frame_bytes_in_slot(c, static_cast<uint64_t>(pitch), HEIGHT) + 64;
    Buffer source(source_bytes), slot(slot_bytes), copy(source_bytes);
    if (source.bytes == nullptr || slot.bytes == nullptr || copy.bytes == nullptr) {
        std::fprintf(out, "%-16s %-30s no memory\n", c.read_name, name);
        return;
    }
    for (size_t i = 0; i < source_bytes; ++i) source.bytes[i] = static_cast<uint8_t>(i * 131);
    // Warm: the first calls fault nothing in and settle the caches.
    for (int k = 0; k < 3; ++k) {
        convert(slot.bytes, source.bytes, c.bytes_per_pixel, HEIGHT, WIDTH, WIDTH, pitch);
        std::memcpy(copy.bytes, source.bytes, source_bytes);
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double start = thread_seconds();
        convert(slot.bytes, source.bytes, c.bytes_per_pixel, HEIGHT, WIDTH, WIDTH, pitch);
        const double converted = thread_seconds();
        std::memcpy(copy.bytes, source.bytes, source_bytes);
        asm volatile("" ::"r"(copy.bytes) : "memory");
        const double copied = thread_seconds();
        const double kernel_time = converted - start;
        const double memcpy_time = copied - converted;
        if (kernel_time > 0 && memcpy_time > 0) ratios.push_back(memcpy_time / kernel_time);
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    std::fprintf(out, "%-16s %-30s %6.2f %6.2f %6.2f\n", c.read_name, name,
                 ratios[ratios.size() / 2], ratios.front(), ratios.back());
}

}  // namespace

void bench_converters(int rounds, FILE* out) {
    std::fprintf(out, "converters at %dx%d against memcpy of the same source bytes, %d rounds\n",
                 WIDTH, HEIGHT, rounds);
    std::fprintf(out, "%-16s %-30s %6s %6s %6s\n", "format", "converter", "median", "lowest",
                 "highest");
    for (const FormatInfo& c : FORMAT_TABLE) {
        const ConverterFamily* family = converter_family(c.slot_conversion);
        bench_one(c, family->plain_name, family->plain, rounds, out);
        for (const ConverterEntry& entry : family->entries) {
            if (!cpu_allows(entry.features)) continue;
            bench_one(c, entry.name, entry.convert, rounds, out);
        }
    }
}
