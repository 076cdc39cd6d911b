// The audio room of the `vesk` tool: the sound `vesk serve` hands the output
// plug-in beside its frames. A source gives 16-bit PCM sample frames by
// number (one sample frame holds one sample of every channel, interleaved,
// little-endian, as in a WAV file and as the editor hands them); ClipAudio
// fits a source to the clip's length. Nothing here knows of plug-ins or
// commands.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

// The samples are handed on as they are stored: 16-bit little-endian, which
// is also the host's own int16 on every machine the tool is built for.
static_assert(std::endian::native == std::endian::little);

// Bytes of one sample of one channel.
constexpr int AUDIO_SAMPLE_BYTES = 2;

class AudioSource {
  public:
    virtual ~AudioSource() = default;

    virtual int rate() const = 0;      // sample frames a second
    virtual int channels() const = 0;  // 1 to MAX_AUDIO_CHANNELS
    // Sample frames the source holds; reads stop there.
    virtual int64_t sample_count() const = 0;
    // Copies sample frames first .. first + count - 1 (all inside
    // sample_count) to `out`, channels() * AUDIO_SAMPLE_BYTES bytes each.
    // False with last_error() set when they cannot be read.
    virtual bool read(int64_t first, int count, uint8_t* out) = 0;
    // Why the last read failed; empty when none has.
    const std::string& last_error() const { return last_error_; }

  protected:
    std::string last_error_;
};

// The most channels a source may have: 7.1 sound.
constexpr int MAX_AUDIO_CHANNELS = 8;
// The sample rates a source may have, in sample frames a second.
constexpr int MIN_AUDIO_RATE = 1000;
constexpr int MAX_AUDIO_RATE = 768000;

// Bytes of one sample frame of `channels` channels (OUTPUT_INFO's audio_size).
constexpr int audio_frame_bytes(int channels) {
    return channels * AUDIO_SAMPLE_BYTES;
}
