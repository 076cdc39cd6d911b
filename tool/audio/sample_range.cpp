#include "sample_range.h"

int64_t first_sample_of_frame(int64_t frame, int64_t rate, int64_t scale, int64_t sample_rate,
                              int64_t sample_count) {
    if (frame <= 0 || rate <= 0 || scale <= 0 || sample_rate <= 0) return 0;
    // frame x sample_rate x scale may pass 64 bits; (q div rate) x sample_rate
    // + (q mod rate) x sample_rate div rate with q = frame x scale does not,
    // as long as the whole part is bounded first (every factor < 2^31).
    const uint64_t q = static_cast<uint64_t>(frame) * static_cast<uint64_t>(scale);
    const uint64_t whole = q / static_cast<uint64_t>(rate);
    const uint64_t part = q % static_cast<uint64_t>(rate);
    if (whole > static_cast<uint64_t>(sample_count)) return sample_count;
    const uint64_t sample = whole * static_cast<uint64_t>(sample_rate) +
                            part * static_cast<uint64_t>(sample_rate) / static_cast<uint64_t>(rate);
    return sample > static_cast<uint64_t>(sample_count) ? sample_count
                                                        : static_cast<int64_t>(sample);
}

SampleRange samples_of_frames(int64_t first_frame, int64_t last_frame, int64_t rate, int64_t scale,
                              int64_t sample_rate, int64_t sample_count) {
    SampleRange range;
    range.first = first_sample_of_frame(first_frame, rate, scale, sample_rate, sample_count);
    range.end = first_sample_of_frame(last_frame + 1, rate, scale, sample_rate, sample_count);
    if (range.end < range.first) range.end = range.first;
    return range;
}
