// A frame converted in bands writes exactly what the whole-frame converter
// writes: every format, every converter a plan can choose, odd widths and
// heights, more bands than row pairs, host frames on and off a 16-byte
// boundary, with the bands made one after another and on helper threads.
// And the helper threads: none left once the crew is stopped, twice over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/band_conversion.h"
#include "convert/conversion_workers.h"
#include "convert/cpu_features.h"
#include "convert/kernel_registry.h"
#include "convert_test_support.h"
#include "tests/support/thread_census.h"

namespace {

struct Geometry {
    int32_t width;
    int32_t height;
    int32_t alignment;  // asked of the pitch negotiation; 0: none
};

// Small frames with every remainder a band edge can meet, odd sizes where the
// format has them, and one frame large enough to be split for real.
constexpr Geometry GEOMETRIES[] = {
    {2, 2, 0},    {6, 3, 0},   {17, 5, 0},  {32, 7, 16},   {34, 10, 0},  {48, 9, 16},
    {64, 12, 64}, {66, 14, 0}, {95, 31, 0}, {128, 33, 16}, {130, 30, 0}, {256, 18, 64},
};

struct Frame {
    std::vector<uint8_t> storage;
    const uint8_t* data;
};

// The host frame, on a 16-byte boundary or one byte past it.
Frame random_frame(std::mt19937& generator, size_t bytes, bool aligned) {
    Frame frame;
    frame.storage = random_bytes(generator, bytes + 32);
    uintptr_t at = reinterpret_cast<uintptr_t>(frame.storage.data());
    at = (at + 15) & ~uintptr_t{15};
    frame.data = reinterpret_cast<const uint8_t*>(at + (aligned ? 0 : 1));
    return frame;
}

// The plan a server would make for this format and geometry; false when the
// format refuses the geometry.
bool make_plan(int32_t format, const Geometry& geometry, ConversionPlan* plan) {
    // A geometry the format refuses (an odd YV12 size) still gets a pitch:
    // the converters take such a frame, and the band edges must agree there too.
    const FormatInfo* info = find_format(format);
    int32_t pitch = geometry.alignment;
    if (!negotiate_pitch(format, geometry.width, geometry.height, &pitch)) {
        pitch = geometry.width * info->pitch_unit;
        if (geometry.alignment > 1)
            pitch = (pitch + geometry.alignment - 1) / geometry.alignment * geometry.alignment;
    }
    *plan = ConversionPlan{};
    plan->format = format;
    plan->width = geometry.width;
    plan->height = geometry.height;
    plan->src_stride = geometry.width;
    plan->pitch = pitch;
    plan_conversion(plan, true, true);
    return plan->convert_aligned != nullptr;
}

size_t slot_bytes(const ConversionPlan& plan) {
    return static_cast<size_t>(frame_bytes_in_slot(*find_format(plan.format),
                                                   static_cast<uint64_t>(plan.pitch),
                                                   static_cast<uint64_t>(plan.height)));
}

std::string case_name(const ConversionPlan& plan, bool aligned, int32_t bands) {
    return std::string(find_format(plan.format)->read_name) + " " + std::to_string(plan.width) +
           "x" + std::to_string(plan.height) + " pitch " + std::to_string(plan.pitch) +
           (aligned ? " aligned" : " unaligned") + ", " + std::to_string(bands) + " bands";
}

TEST(BandConversion, BandsWriteWhatTheWholeFrameConverterWrites) {
    const uint32_t seed = test_seed();
    std::mt19937 generator(seed);
    int compared = 0;
    for (const FormatInfo& info : FORMAT_TABLE) {
        for (const Geometry& geometry : GEOMETRIES) {
            ConversionPlan plan;
            ASSERT_TRUE(make_plan(info.format, geometry, &plan));
            const size_t source_bytes = static_cast<size_t>(info.bytes_per_pixel) *
                                        static_cast<size_t>(geometry.width) *
                                        static_cast<size_t>(geometry.height);
            for (const bool aligned : {true, false}) {
                const Frame frame = random_frame(generator, source_bytes, aligned);
                GuardedSlot whole(slot_bytes(plan), generator);
                // Bytes a converter leaves alone (guards, the gap between the
                // chroma planes) must be left alone by every band as well.
                const std::vector<uint8_t> initial = whole.snapshot();
                const Converter convert = aligned ? plan.convert_aligned : plan.convert_unaligned;
                convert(whole.area(), frame.data, plan.bytes_per_pixel, plan.height, plan.width,
                        plan.src_stride, plan.pitch);
                const std::vector<uint8_t> expected = whole.snapshot();
                for (int32_t bands = 2; bands <= 7; ++bands) {
                    SCOPED_TRACE(case_name(plan, aligned, bands));
                    GuardedSlot split(slot_bytes(plan), generator);
                    std::memcpy(split.area() - GuardedSlot::GUARD_BYTES, initial.data(),
                                initial.size());
                    // Last band first: no band may lean on another having run.
                    for (int32_t band = bands - 1; band >= 0; --band)
                        convert_band(plan, split.area(), frame.data, aligned, band, bands);
                    const std::vector<uint8_t> got = split.snapshot();
                    ASSERT_EQ(got.size(), expected.size());
                    const auto at = std::mismatch(got.begin(), got.end(), expected.begin());
                    ASSERT_TRUE(at.first == got.end())
                        << "byte " << (at.first - got.begin()) << " of the slot with guards";
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, FORMAT_COUNT * static_cast<int>(std::size(GEOMETRIES)) * 2 * 6);
}

// Every YV12 converter the registry has, not only the one this processor's
// plan picks: each must split the same way.
TEST(BandConversion, EveryYv12KernelSplitsAsItConverts) {
    std::mt19937 generator(test_seed());
    const uint32_t features = cpu_features_detected();
    for (const ConverterFamily& family : converter_families()) {
        if (family.plain_band == nullptr) continue;
        struct Kernel {
            const char* name;
            Converter whole;
            BandConverter band;
            KernelAccepts accepts;
        };
        std::vector<Kernel> kernels{
            {family.plain_name, family.plain, family.plain_band, {1, 1, false}}};
        for (const ConverterEntry& entry : family.entries) {
            ASSERT_NE(entry.convert_band, nullptr) << entry.name;
            if ((features & entry.features) == entry.features)
                kernels.push_back({entry.name, entry.convert, entry.convert_band, entry.accepts});
        }
        for (const Kernel& kernel : kernels) {
            for (const int32_t width : {16, 32, 48, 64, 96}) {
                for (const int32_t height : {2, 4, 6, 10, 14, 30, 34}) {
                    SCOPED_TRACE(std::string(kernel.name) + " " + std::to_string(width) + "x" +
                                 std::to_string(height));
                    if (width % kernel.accepts.width_multiple != 0) continue;
                    const int32_t pitch = width;
                    const Frame frame = random_frame(generator, size_t{2} * width * height, true);
                    const size_t bytes = size_t(pitch) * height * 3 / 2;
                    GuardedSlot whole(bytes, generator);
                    const std::vector<uint8_t> initial = whole.snapshot();
                    kernel.whole(whole.area(), frame.data, 2, height, width, width, pitch);
                    const std::vector<uint8_t> expected = whole.snapshot();
                    for (int32_t bands = 2; bands <= 5; ++bands) {
                        GuardedSlot split(bytes, generator);
                        std::memcpy(split.area() - GuardedSlot::GUARD_BYTES, initial.data(),
                                    initial.size());
                        const int32_t pairs = height / 2;
                        for (int32_t band = 0; band < bands; ++band)
                            kernel.band(split.area(), frame.data, 2, height, width, width, pitch,
                                        pairs * band / bands, pairs * (band + 1) / bands);
                        ASSERT_TRUE(split.snapshot() == expected) << bands << " bands";
                    }
                }
            }
        }
    }
}

// A 4K YV12 plan: large enough to be split wherever there are processors.
ConversionPlan large_plan(int32_t format) {
    ConversionPlan plan;
    EXPECT_TRUE(make_plan(format, Geometry{3840, 2160, 16}, &plan));
    return plan;
}

TEST(ConversionWorkers, HelpersWriteWhatOneThreadWritesAndNoneIsLeftAfterTheStop) {
    std::mt19937 generator(test_seed());
    const size_t threads_before = test_support::thread_count();
    ASSERT_GT(threads_before, 0u);
    // Twice in one process: a second run starts afresh from a stopped crew.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        for (const int32_t format : {FORMAT_YV12_INTERLACED, FORMAT_RGB24_FLIPPED}) {
            const ConversionPlan plan = large_plan(format);
            ConversionWorkers crew{};
            ASSERT_TRUE(start_conversion_workers(&crew, MAX_CONVERSION_BANDS));
            EXPECT_EQ(crew.band_count, MAX_CONVERSION_BANDS);
            EXPECT_EQ(test_support::thread_count(), threads_before + MAX_CONVERSION_BANDS - 1);
            const size_t source_bytes =
                size_t(plan.bytes_per_pixel) * size_t(plan.width) * size_t(plan.height);
            for (int frame_number = 0; frame_number < 3; ++frame_number) {
                const bool aligned = frame_number != 1;
                const Frame frame = random_frame(generator, source_bytes, aligned);
                std::vector<uint8_t> alone(slot_bytes(plan)), together(slot_bytes(plan), 0x5A);
                (aligned ? plan.convert_aligned : plan.convert_unaligned)(
                    alone.data(), frame.data, plan.bytes_per_pixel, plan.height, plan.width,
                    plan.src_stride, plan.pitch);
                convert_with_workers(&crew, plan, together.data(), frame.data, aligned);
                ASSERT_TRUE(alone == together) << "frame " << frame_number;
            }
            EXPECT_TRUE(stop_conversion_workers(&crew));
            EXPECT_EQ(test_support::thread_count(), threads_before) << "a helper thread was left";
            EXPECT_TRUE(stop_conversion_workers(&crew)) << "a second stop does nothing";
            EXPECT_EQ(crew.band_count, 0);
        }
    }
}

TEST(ConversionWorkers, SmallFramesAndOneProcessorAreNotSplit) {
    ConversionPlan plan;
    ASSERT_TRUE(make_plan(FORMAT_YV12, Geometry{1920, 1080, 16}, &plan));
    EXPECT_EQ(conversion_band_count(plan, 8), 1) << "1080p is converted whole";
    const ConversionPlan large = large_plan(FORMAT_YV12);
    EXPECT_EQ(conversion_band_count(large, 1), 1);
    EXPECT_EQ(conversion_band_count(large, 2), 2);
    EXPECT_EQ(conversion_band_count(large, 3), 3);
    EXPECT_EQ(conversion_band_count(large, 64), MAX_CONVERSION_BANDS) << "never more than a few";
}

}  // namespace
