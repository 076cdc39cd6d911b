#include "tone.h"

namespace {

// Both tones repeat every 96 sample frames at 48 kHz (500 Hz divides 1000
// and 1500): one period of a 500 Hz sine, as its first quarter.
constexpr int PERIOD = 96;
constexpr int QUARTER = PERIOD / 4;
// round(16384 x sin(2 pi k / 96)) for k = 0 .. 24.
constexpr int16_t QUARTER_SINE[QUARTER + 1] = {
    0,     1072,  2139,  3196,  4240,  5266,  6270,  7246,  8192,  9102,  9974,  10803, 11585,
    12318, 12998, 13623, 14189, 14694, 15137, 15515, 15826, 16069, 16244, 16349, 16384};

// round(16384 x sin(2 pi k / 96)) for any k in 0 .. 95.
int16_t period_sample(int k) {
    if (k <= QUARTER) return QUARTER_SINE[k];
    if (k <= 2 * QUARTER) return QUARTER_SINE[2 * QUARTER - k];
    if (k <= 3 * QUARTER) return static_cast<int16_t>(-QUARTER_SINE[k - 2 * QUARTER]);
    return static_cast<int16_t>(-QUARTER_SINE[PERIOD - k]);
}

constexpr int STEP[TONE_CHANNELS] = {TONE_LEFT_HZ / 500, TONE_RIGHT_HZ / 500};
static_assert(TONE_RATE / PERIOD == 500 && TONE_LEFT_HZ % 500 == 0 && TONE_RIGHT_HZ % 500 == 0);

}  // namespace

int16_t tone_sample(int channel, int64_t index) {
    return period_sample(static_cast<int>(index % PERIOD * STEP[channel] % PERIOD));
}

bool ToneSource::read(int64_t first, int count, uint8_t* out) {
    for (int64_t index = first; index < first + count; ++index) {
        for (int channel = 0; channel < TONE_CHANNELS; ++channel) {
            const uint16_t sample = static_cast<uint16_t>(tone_sample(channel, index));
            *out++ = static_cast<uint8_t>(sample & 0xFF);
            *out++ = static_cast<uint8_t>(sample >> 8);
        }
    }
    return true;
}
