// `vesk read --audio`: the served sound written as one WAV file on a thread
// of its own, beside the frames. Its sizes are known before the first
// sample, so the header goes first and the file may be a FIFO that an
// encoder reads while it reads the frames from another pipe: each of the
// two writes waits only for its own reader, whichever the encoder takes
// first, and neither holds the other up (the server answers frame requests
// and sound requests in turn).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tool/audio/sample_range.h"
#include "tool/editor/audio_client.h"

class AudioCopy {
  public:
    // Writes the sample frames `range` of `client`'s sound into `path` ("-":
    // standard output), opened as -o is (`force` as --force); `interrupted`
    // ends it before its next chunk.
    AudioCopy(AudioClient& client, SampleRange range, std::string path, bool force,
              const std::atomic<bool>& interrupted);
    // Stops the copy and waits for its thread.
    ~AudioCopy();
    AudioCopy(const AudioCopy&) = delete;
    AudioCopy& operator=(const AudioCopy&) = delete;

    // Starts the thread; false with one line in `error` when there is none to have.
    bool start(std::string& error);
    // Writes everything on the calling thread instead; true when every
    // sample frame was written.
    bool run_here(std::string& error);
    // Set once the copy failed; the frames need not go on.
    bool failed() const { return failed_.load(); }
    // Waits for the thread's end; true when every sample frame was written,
    // else one line in `error`.
    bool finish(std::string& error);
    // Asks the copy to end before its next chunk.
    void stop() { stopping_.store(true); }

  private:
    void run();
    bool copy(std::string& error);

    AudioClient& client_;
    SampleRange range_;
    std::string path_;
    bool force_;
    const std::atomic<bool>& interrupted_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::mutex result_lock_;
    std::string error_;
    bool done_ = false;
};
