// WAV files as `vesk serve --audio` takes them: RIFF (or RF64) WAVE holding
// 16-bit PCM, format code 1 or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format,
// 1 to MAX_AUDIO_CHANNELS channels at MIN_AUDIO_RATE to MAX_AUDIO_RATE.
// Samples are read from the file when asked for, so memory does not follow
// any size the file claims.
//
// What a file may hold, and what becomes of it:
//   - chunks other than fmt, data and ds64 (LIST, fact, cue, ...): skipped;
//     a chunk of odd size is followed by its pad byte;
//   - the RIFF size: not trusted, the chunks are walked to the file's end;
//   - a data chunk claiming more than the file holds (a stream writer's
//     unknown size, or a truncated copy): the whole sample frames present are
//     the sound; a trailing part of a sample frame is left out;
//   - a chunk before the data that runs past the file's end: refused;
//   - a header cut short (before fmt or inside it) or no data chunk: refused;
//   - any other coding (float, 8-, 24- or 32-bit PCM, ADPCM, A-law, ...),
//     0 or more than 8 channels, a rate outside the range, a block size that
//     is not the channels' 16-bit samples: refused, naming what was found;
//   - RF64: the data size comes from its ds64 chunk;
//   - chunks after the first data chunk: ignored.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <string>

#include "audio_source.h"

// What the header of a WAV file says, once checked.
struct WavLayout {
    int channels = 0;
    int rate = 0;              // sample frames a second
    int64_t data_offset = 0;   // where the first sample frame starts in the file
    int64_t sample_count = 0;  // whole sample frames present in the data chunk
};

// The most chunks looked at before the data chunk: a file of endless tiny
// chunks is refused instead of walked for minutes.
constexpr int MAX_WAV_CHUNKS = 4096;

// Reads the header of a WAV file of `file_size` bytes from `in`; false with one
// line in `error` when it is not a WAV file the tool can hand on.
bool read_wav_layout(std::istream& in, int64_t file_size, WavLayout& layout, std::string& error);

class WavReader final : public AudioSource {
  public:
    int rate() const override { return layout_.rate; }
    int channels() const override { return layout_.channels; }
    int64_t sample_count() const override { return layout_.sample_count; }
    bool read(int64_t first, int count, uint8_t* out) override;

  private:
    friend std::unique_ptr<AudioSource> open_wav_file(const std::string& path, std::string& error);
    std::string path_;
    std::ifstream file_;
    WavLayout layout_;
};

// The regular file at `path` as a source; null with one line in `error`
// (which names the file) when it cannot be opened or is refused.
std::unique_ptr<AudioSource> open_wav_file(const std::string& path, std::string& error);
