// The sample frames that go with a range of frames: first_sample(f) =
// floor(f x sample_rate x scale / rate), exact where the product passes 64
// bits, bounded by the sound, and consecutive ranges that meet exactly.
#include <gtest/gtest.h>

#include <string>

#include "tool/audio/sample_range.h"

namespace {

struct RangeCase {
    const char* name;
    int64_t first_frame, last_frame, rate, scale, sample_rate, sample_count;
    int64_t first, end;
};

class SampleRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SampleRanges, FollowTheFrameRate) {
    const RangeCase& c = GetParam();
    const SampleRange range = samples_of_frames(c.first_frame, c.last_frame, c.rate, c.scale,
                                                c.sample_rate, c.sample_count);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRanges,
    ::testing::Values(
        // 25 fps, 48 kHz: 1920 sample frames a frame.
        RangeCase{"whole_tone", 0, 49, 25, 1, 48000, 96000, 0, 96000},
        RangeCase{"middle", 10, 19, 25, 1, 48000, 96000, 19200, 38400},
        // 29.97 fps, 48 kHz: frame 1 begins at 1601.6 -> 1601, frame 5 at 8008.
        RangeCase{"ntsc", 1, 4, 30000, 1001, 48000, 1'000'000, 1601, 8008},
        // 44.1 kHz at 23.976: frame 7 at 7 x 44100 x 1001 / 24000 = 12875.36.
        RangeCase{"film", 7, 7, 24000, 1001, 44100, 1'000'000, 12875, 14714},
        // Past the sound's end: bounded by it, never negative in length.
        RangeCase{"past_the_sound", 40, 60, 25, 1, 48000, 96000, 76800, 96000},
        RangeCase{"wholly_past", 60, 70, 25, 1, 48000, 96000, 96000, 96000},
        // Products past 64 bits stay exact: frame 2^31 - 2 at rate 1 / 2^31 - 1 s.
        RangeCase{"huge", 2147483646, 2147483646, 1, 2147483647, 2147483647, 2147483647, 2147483647,
                  2147483647},
        RangeCase{"huge_rate", 1, 1, 2147483647, 2147483646, 2147483647, 2147483647, 2147483646,
                  2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleRange, ConsecutiveRangesMeetWithoutGapOrOverlap) {
    int64_t expected_first = 0;
    for (int64_t frame = 0; frame < 3000; frame += 7) {
        const SampleRange range = samples_of_frames(frame, frame + 6, 30000, 1001, 44100, 1 << 30);
        EXPECT_EQ(range.first, expected_first) << frame;
        expected_first = range.end;
    }
    EXPECT_EQ(expected_first, first_sample_of_frame(3003, 30000, 1001, 44100, 1 << 30));
}

}  // namespace
