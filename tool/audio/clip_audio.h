// A source's sound fitted to the clip it goes with, as the editor hands an
// export's audio to its output plug-in: the export's length decides, so the
// sound lasts exactly as long as the frames. The clip holds
// clip_audio_samples(frames, ...) sample frames; past the source's end they
// are silence, and a longer source is cut there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_source.h"

// The first sample frame of video frame `frame` of a clip at rate / scale
// frames a second, with `audio_rate` sample frames a second: the time of the
// frame in sample frames, rounded down. The clip of `frames` frames holds
// audio_sample_of_frame(frames, ...) sample frames. Exact for every int
// frame, scale and rate, and audio rate up to MAX_AUDIO_RATE while the
// clip lasts under 2^32 seconds (no floating point).
int64_t audio_sample_of_frame(int64_t frame, int rate, int scale, int audio_rate);

// The most sample frames one fetch hands out: its buffer is bounded by this,
// whatever length the plug-in asks for (at 48 kHz, 21.8 seconds).
constexpr int MAX_AUDIO_FETCH = 1 << 20;

class ClipAudio {
  public:
    // The clip of `frames` frames at rate / scale with `source`'s sound;
    // null with one line in `error` when its sample count would not fit
    // OUTPUT_INFO's int.
    static std::unique_ptr<ClipAudio> fit(std::unique_ptr<AudioSource> source, int frames, int rate,
                                          int scale, std::string& error);

    int rate() const { return source_->rate(); }
    int channels() const { return source_->channels(); }
    int sample_count() const { return sample_count_; }  // the clip's, OUTPUT_INFO's audio_n
    int frame_bytes() const { return audio_frame_bytes(source_->channels()); }

    // Sample frames start .. start + length - 1 of the clip, cut to the clip
    // and to MAX_AUDIO_FETCH; `read` says how many. The bytes belong to this
    // object and stay valid until the next fetch. Null with `read` 0 when
    // none is given: a start outside the clip, a length below 1, or a failure
    // (last_error() then says why).
    const uint8_t* fetch(int start, int length, int& read);
    const std::string& last_error() const { return last_error_; }
    // Bytes the fetch buffer holds now, for tests of its bound.
    size_t buffer_bytes() const { return buffer_.capacity(); }

  private:
    ClipAudio(std::unique_ptr<AudioSource> source, int sample_count)
        : source_(std::move(source)), sample_count_(sample_count) {}

    std::unique_ptr<AudioSource> source_;
    int sample_count_;
    std::vector<uint8_t> buffer_;
    std::string last_error_;
};
