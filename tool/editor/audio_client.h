// The tool's client of the served sound (common/audio_layout.h). The input
// plug-ins stay as published, without sound; `vesk read --audio` fetches the
// sound through this, beside whichever client reads the frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"

struct ServedSound {
    int32_t sample_rate = 0;
    int32_t channels = 0;
    int32_t sample_count = 0;
    uint32_t block_bytes = 0;     // bytes of one sample frame
    uint32_t chunk_capacity = 0;  // most sample frames one answer holds
};

enum class SoundOpening {
    Opened,
    NoSound,  // a serving run is there, whole, and serves no sound
    NoRun,    // no serving run is there yet, or it is still being opened
    Damaged,  // a sound section that fails the checks; `error` says which
};

class AudioClient {
  public:
    AudioClient() = default;
    ~AudioClient();
    AudioClient(const AudioClient&) = delete;
    AudioClient& operator=(const AudioClient&) = delete;

    // Opens the sound of the serving run under `avu_path`, before or after
    // a client connected for the frames.
    SoundOpening open(const std::string& avu_path, std::string& error);
    const ServedSound& sound() const { return sound_; }
    // Fetches up to chunk_capacity sample frames from `first` on, appending
    // them to `samples`; the frames' client must be connected. False with
    // one line in `error` when the server refused, did not answer in time,
    // ended, or its editor gave no samples; `*got` is the sample frames added.
    bool fetch(int32_t first, uint32_t count, std::vector<uint8_t>& samples, uint32_t* got,
               std::string& error);
    void close();

  private:
    // Without a sound section: whether a whole serving run is there (its
    // sound, if any, is made before its header claims its version).
    SoundOpening without_sound() const;
    // The server's window from the frame section's header, taken once a
    // client connected there.
    HWND server_window(std::string& error);

    std::string section_name_;
    HANDLE mapping_ = nullptr;
    HANDLE event_ = nullptr;
    uint8_t* view_ = nullptr;
    uint32_t mapped_size_ = 0;
    HWND window_ = nullptr;
    ServedSound sound_;
};
