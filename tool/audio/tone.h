// The sound of `vesk serve --audio tone`: 48 kHz stereo, a 1 kHz sine on the
// left and a 1.5 kHz sine on the right, each at half of full scale, so a
// swapped or shifted channel is heard and seen. Sample frame i holds
//   left  = round(16384 x sin(2 pi x 1000 x i / 48000))
//   right = round(16384 x sin(2 pi x 1500 x i / 48000))
// taken from a fixed table, so every build on every system gives the same
// bytes (no floating-point sine at run time).
#pragma once

#include <cstdint>

#include "audio_source.h"

constexpr int TONE_RATE = 48000;
constexpr int TONE_CHANNELS = 2;
constexpr int TONE_AMPLITUDE = 16384;
constexpr int TONE_LEFT_HZ = 1000;
constexpr int TONE_RIGHT_HZ = 1500;

// The sample of `channel` (0 left, 1 right) in sample frame `index`.
int16_t tone_sample(int channel, int64_t index);

class ToneSource final : public AudioSource {
  public:
    // A tone of `sample_count` sample frames.
    explicit ToneSource(int64_t sample_count) : sample_count_(sample_count) {}

    int rate() const override { return TONE_RATE; }
    int channels() const override { return TONE_CHANNELS; }
    int64_t sample_count() const override { return sample_count_; }
    bool read(int64_t first, int count, uint8_t* out) override;

  private:
    int64_t sample_count_;
};
