// A sound fitted to its clip: the clip's sample count from its frames and
// rate (exact, rounded down, as the editor counts the export), fetches cut to
// the clip and to one fetch's bound, silence past the source's end, and a
// failing source reported.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tool/audio/clip_audio.h"

namespace {

// Sample frame i of channel c holds (i * 4 + c) as 16 bits, so every fetched
// sample says where it came from.
class CountingSource final : public AudioSource {
  public:
    CountingSource(int channels, int64_t count, int rate = 48000)
        : channels_(channels), count_(count), rate_(rate) {}
    int rate() const override { return rate_; }
    int channels() const override { return channels_; }
    int64_t sample_count() const override { return count_; }
    bool read(int64_t first, int count, uint8_t* out) override {
        ++reads;
        if (first < 0 || count < 1 || first + count > count_) {
            last_error_ = "read outside the source";
            return false;
        }
        if (fail) {
            last_error_ = "the disk is gone";
            return false;
        }
        for (int64_t i = first; i < first + count; ++i) {
            for (int c = 0; c < channels_; ++c) {
                const uint16_t value = uint16_t(i * 4 + c);
                *out++ = uint8_t(value & 0xFF);
                *out++ = uint8_t(value >> 8);
            }
        }
        return true;
    }
    bool fail = false;
    int reads = 0;

  private:
    int channels_;
    int64_t count_;
    int rate_;
};

uint16_t sample_at(const uint8_t* bytes, int channels, int frame, int channel) {
    const uint8_t* at = bytes + (frame * channels + channel) * 2;
    return uint16_t(at[0] | at[1] << 8);
}

std::unique_ptr<ClipAudio> clip_of(std::unique_ptr<AudioSource> source, int frames, int rate,
                                   int scale) {
    std::string error;
    std::unique_ptr<ClipAudio> clip = ClipAudio::fit(std::move(source), frames, rate, scale, error);
    EXPECT_NE(clip, nullptr) << error;
    return clip;
}

TEST(ClipAudio, TheClipsSampleCountIsItsDurationRoundedDown) {
    const struct {
        int64_t frame;
        int rate, scale, audio_rate;
        int64_t samples;
    } cases[] = {
        {50, 25, 1, 48000, 96000},          // the 2 s
        {300, 30000, 1001, 48000, 480480},  // NTSC: 10.01 s exactly
        {1, 30000, 1001, 48000, 1601},      // 1601.6 rounded down
        {7, 30000, 1001, 44100, 10300},     // 10300.29
        {1, 3, 1, 1000, 333},               // 333.33
        {2, 3, 1, 1000, 666},               // 666.67, not 667
        {0, 25, 1, 48000, 0},
        {INT_MAX, INT_MAX, INT_MAX, 48000, int64_t(INT_MAX) * 48000},
        {INT_MAX, 1, 1, MAX_AUDIO_RATE, int64_t(INT_MAX) * MAX_AUDIO_RATE},
        {INT_MAX, INT_MAX - 1, 1, 48000, 48000},  // 1.0000000005 s
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_sample_of_frame(c.frame, c.rate, c.scale, c.audio_rate), c.samples)
            << c.frame << " frames at " << c.rate << "/" << c.scale << ", " << c.audio_rate;
}

TEST(ClipAudio, AClipWhoseSoundPassesIntMaxIsRefused) {
    std::string error;
    // 44739 s at 48 kHz is 2,147,472,000 sample frames: it fits.
    EXPECT_NE(ClipAudio::fit(std::make_unique<CountingSource>(2, 10), 44739, 1, 1, error), nullptr);
    // 44740 s is 2,147,520,000: it does not.
    EXPECT_EQ(ClipAudio::fit(std::make_unique<CountingSource>(2, 10), 44740, 1, 1, error), nullptr);
    EXPECT_NE(error.find("would pass 2147483647 sample frames"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(ClipAudio::fit(std::make_unique<CountingSource>(2, 10), INT_MAX, 1, INT_MAX, error),
              nullptr);
    EXPECT_FALSE(error.empty());
}

// The source's samples where it has them, silence after, over every kind
// of range a plug-in may ask for.
TEST(ClipAudio, FetchesAreCutToTheClipAndSilentPastTheSource) {
    // 2 s of clip (96000 sample frames), a source of 50000 and 3 channels.
    std::unique_ptr<ClipAudio> clip =
        clip_of(std::make_unique<CountingSource>(3, 50000), 50, 25, 1);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->sample_count(), 96000);
    EXPECT_EQ(clip->channels(), 3);
    EXPECT_EQ(clip->frame_bytes(), 6);
    const struct {
        int start, length, read;
    } ranges[] = {
        {0, 1, 1},
        {0, 4801, 4801},
        {49999, 3, 3},  // across the source's end
        {49000, 48000, 47000},
        {95999, 10, 1},
        {95000, 999, 999},
        {12345, 0, 0},
        {12345, -7, 0},
        {-1, 10, 0},
        {96000, 1, 0},
        {INT_MAX, INT_MAX, 0},
        {0, INT_MAX, 96000},
    };
    for (const auto& range : ranges) {
        int read = -1;
        const uint8_t* bytes = clip->fetch(range.start, range.length, read);
        EXPECT_EQ(read, range.read) << range.start << " + " << range.length;
        EXPECT_EQ(bytes == nullptr, range.read == 0) << range.start << " + " << range.length;
        EXPECT_TRUE(clip->last_error().empty()) << clip->last_error();
        for (int i = 0; i < read; ++i) {
            const int frame = range.start + i;
            for (int c = 0; c < 3; ++c) {
                const uint16_t expected = frame < 50000 ? uint16_t(frame * 4 + c) : 0;
                ASSERT_EQ(sample_at(bytes, 3, i, c), expected) << "frame " << frame;
            }
        }
    }
}

TEST(ClipAudio, ALongerSourceIsCutAtTheClipsEnd) {
    std::unique_ptr<ClipAudio> clip =
        clip_of(std::make_unique<CountingSource>(2, 1000000), 1, 25, 1);  // 1920 sample frames
    ASSERT_NE(clip, nullptr);
    int read = 0;
    const uint8_t* bytes = clip->fetch(1900, 100, read);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(read, 20);
    EXPECT_EQ(sample_at(bytes, 2, 19, 1), uint16_t(1919 * 4 + 1));
}

// However much is asked for, one fetch holds at most MAX_AUDIO_FETCH sample
// frames: the buffer never follows the asked length.
TEST(ClipAudio, OneFetchIsBoundedWhateverIsAsked) {
    // An hour of 8-channel sound at 48 kHz: 172,800,000 sample frames.
    std::unique_ptr<ClipAudio> clip =
        clip_of(std::make_unique<CountingSource>(8, int64_t(1) << 40), 3600, 1, 1);
    ASSERT_NE(clip, nullptr);
    int read = 0;
    ASSERT_NE(clip->fetch(0, INT_MAX, read), nullptr);
    EXPECT_EQ(read, MAX_AUDIO_FETCH);
    ASSERT_NE(clip->fetch(100000000, 150000000, read), nullptr);
    EXPECT_EQ(read, MAX_AUDIO_FETCH);
    EXPECT_LE(clip->buffer_bytes(), size_t(MAX_AUDIO_FETCH) * 16);
    // The next range starts where the bound stopped the last one.
    const uint8_t* bytes = clip->fetch(100000000 + read, 1, read);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(sample_at(bytes, 8, 0, 0), uint16_t((100000000 + MAX_AUDIO_FETCH) * 4));
}

TEST(ClipAudio, AFailingSourceGivesNothingAndSaysWhy) {
    auto owned = std::make_unique<CountingSource>(2, 1000);
    CountingSource* source = owned.get();
    std::unique_ptr<ClipAudio> clip = clip_of(std::move(owned), 1, 25, 1);
    ASSERT_NE(clip, nullptr);
    source->fail = true;
    int read = -1;
    EXPECT_EQ(clip->fetch(0, 100, read), nullptr);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(clip->last_error(), "the disk is gone");
    // Silence past the source's end needs no read, and does not fail.
    const int reads = source->reads;
    EXPECT_NE(clip->fetch(1000, 100, read), nullptr);
    EXPECT_EQ(read, 100);
    EXPECT_EQ(source->reads, reads);
    EXPECT_TRUE(clip->last_error().empty());
}

}  // namespace
