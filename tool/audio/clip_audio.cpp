/*
 * Turns a clip's video length into a count of audio sample frames and serves those frames in
 * bounded pieces. fit measures the clip with audio_sample_of_frame and refuses any count past
 * INT_MAX. fetch then copies from the owned source into one reused buffer and fills the part past
 * the source's end with zeros. Each fetch overwrites the bytes the previous one returned.
 */
#include "clip_audio.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

// Example: frame 3 at 30000 / 1001 frames a second with 48000 sample frames a second gives ticks
// 3003, seconds 0 and rest 3003; 3003 x 48000 / 30000 = 4804.8, so the result is 4804.
int64_t audio_sample_of_frame(int64_t frame, int rate, int scale, int audio_rate) {
    // frame x scale fits 63 bits; the whole seconds and the rest are scaled
    // apart, the rest without overflow (below rate x audio_rate < 2^62).
    const uint64_t ticks = static_cast<uint64_t>(frame) * static_cast<uint64_t>(scale);
    const uint64_t seconds = ticks / static_cast<uint64_t>(rate);
    const uint64_t rest = ticks % static_cast<uint64_t>(rate);
    return static_cast<int64_t>(seconds * static_cast<uint64_t>(audio_rate) +
                                rest * static_cast<uint64_t>(audio_rate) /
                                    static_cast<uint64_t>(rate));
}

std::unique_ptr<ClipAudio> ClipAudio::fit(std::unique_ptr<AudioSource> source, int frames, int rate,
                                          int scale, std::string& error) {
    // A clip of INT_MAX seconds or more passes INT_MAX samples at any rate;
    // below that the count is exact in 64 bits.
    const uint64_t seconds =
        static_cast<uint64_t>(frames) * static_cast<uint64_t>(scale) / static_cast<uint64_t>(rate);
    // A clip this long skips the exact count: INT_MAX + 1 stands for any count that is too large,
    // so the check below refuses it without forming a product that could overflow.
    const int64_t samples = seconds >= static_cast<uint64_t>(INT_MAX)
                                ? int64_t(INT_MAX) + 1
                                : audio_sample_of_frame(frames, rate, scale, source->rate());
    if (samples > INT_MAX) {
        error = "the clip's sound would pass " + std::to_string(INT_MAX) +
                " sample frames, more than the editor can hand on";
        return nullptr;
    }
    std::unique_ptr<ClipAudio> clip(new (std::nothrow)
                                        ClipAudio(std::move(source), static_cast<int>(samples)));
    if (clip == nullptr) error = "out of memory for the clip's sound";
    return clip;
}

const uint8_t* ClipAudio::fetch(int start, int length, int& read) {
    read = 0;
    last_error_.clear();
    if (start < 0 || start >= sample_count_ || length < 1) return nullptr;
    // Example: in a clip of 1000 sample frames, start 850 and length 200 give a count of 150.
    const int count = std::min({length, sample_count_ - start, MAX_AUDIO_FETCH});
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(frame_bytes());
    try {
        // The buffer only grows, so later fetches of the same size or smaller reuse it, and
        // MAX_AUDIO_FETCH keeps it bounded.
        if (buffer_.size() < bytes) buffer_.resize(bytes);
    } catch (const std::bad_alloc&) {
        last_error_ = "no memory for " + std::to_string(count) + " sample frames of sound";
        return nullptr;
    }
    // The source's samples, then silence past its end.
    const int64_t held = std::max<int64_t>(0, source_->sample_count() - start);
    // Continuing the example with a source of 900 sample frames: held is 50, so 50 frames come
    // from the source and the other 100 are zeroed.
    const int from_source = static_cast<int>(std::min<int64_t>(count, held));
    if (from_source > 0 && !source_->read(start, from_source, buffer_.data())) {
        last_error_ = source_->last_error();
        return nullptr;
    }
    std::memset(buffer_.data() + static_cast<size_t>(from_source) * frame_bytes(), 0,
                bytes - static_cast<size_t>(from_source) * frame_bytes());
    read = count;
    return buffer_.data();
}
