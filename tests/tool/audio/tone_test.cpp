// The test tone of `vesk serve --audio tone`: its bytes are the sine formula
// the header documents, worked out here in floating point and rounded; the
// tool's own table must give the same integers on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tool/audio/tone.h"

namespace {

// The documented formula, sample frame `index` of `channel`.
int16_t formula_sample(int channel, int64_t index) {
    const int hz = channel == 0 ? TONE_LEFT_HZ : TONE_RIGHT_HZ;
    // The phase in whole cycles is dropped first, so a large index stays exact.
    const int64_t phase = index * hz % TONE_RATE;
    const double angle = 2 * std::numbers::pi * double(phase) / TONE_RATE;
    return static_cast<int16_t>(std::lround(TONE_AMPLITUDE * std::sin(angle)));
}

// Two seconds of the tone (the length of the example) as the source
// reads it, in uneven pieces, against the formula byte by byte.
TEST(Tone, TwoSecondsAreTheSineFormulaByteForByte) {
    constexpr int64_t COUNT = 2 * TONE_RATE;
    ToneSource tone(COUNT);
    EXPECT_EQ(tone.rate(), 48000);
    EXPECT_EQ(tone.channels(), 2);
    EXPECT_EQ(tone.sample_count(), COUNT);
    std::vector<uint8_t> read(COUNT * 4);
    int64_t first = 0;
    for (int piece = 1; first < COUNT; piece = piece * 3 % 4801 + 1) {
        const int count = int(std::min<int64_t>(piece, COUNT - first));
        ASSERT_TRUE(tone.read(first, count, read.data() + first * 4));
        first += count;
    }
    std::vector<uint8_t> expected;
    for (int64_t i = 0; i < COUNT; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const uint16_t sample = uint16_t(formula_sample(channel, i));
            expected.push_back(uint8_t(sample & 0xFF));
            expected.push_back(uint8_t(sample >> 8));
        }
    }
    ASSERT_EQ(read.size(), expected.size());
    size_t first_difference = 0;
    while (first_difference < read.size() && read[first_difference] == expected[first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, read.size()) << "the first byte that differs";
    // The tone is not silence: it swings to its amplitude and back.
    int16_t lowest = 0, highest = 0;
    for (int64_t i = 0; i < TONE_RATE; ++i) {
        lowest = std::min(lowest, tone_sample(1, i));
        highest = std::max(highest, tone_sample(0, i));
    }
    EXPECT_EQ(highest, TONE_AMPLITUDE);
    EXPECT_EQ(lowest, -TONE_AMPLITUDE);
}

// Far into a long clip the samples follow the same formula.
TEST(Tone, FarSampleFramesFollowTheFormula) {
    for (int64_t index : {int64_t(2147483647), int64_t(1) << 40, (int64_t(1) << 50) + 12345}) {
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(tone_sample(channel, index), formula_sample(channel, index)) << index;
    }
}

}  // namespace
