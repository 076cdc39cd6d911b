/*
 * Copies a served sound's sample frames into a WAV file or standard output. It runs either on a
 * thread launched by start or on the caller's thread through run_here. run executes copy and
 * stores the outcome under result_lock_; finish joins the thread before reading that outcome. copy
 * opens the output and writes a header sized from the whole range. It then fetches and writes
 * chunks until the range is done, checking stopping_ and the shared interrupted flag before each
 * chunk.
 */
#include "audio_copy.h"

#include <cstdio>
#include <vector>

#include "tool/audio/wav_writer.h"
#include "tool/output/frame_output.h"
#include "tool/output/output_file.h"
#include "tool/output/output_wait.h"
#include "tool/output/thread_starter.h"
#include "tool/platform/host_platform.h"
#include "tool/platform/tool_messages.h"

namespace {

void say_waiting(const std::string& path) {
    say("read", "waiting for a program to read the sound from " + path + " (Ctrl+C to stop)");
}

}  // namespace

AudioCopy::AudioCopy(AudioClient& client, SampleRange range, std::string path, bool force,
                     const std::atomic<bool>& interrupted)
    : client_(client),
      range_(range),
      path_(std::move(path)),
      force_(force),
      interrupted_(interrupted) {}

// stop comes first so a running copy ends before its next chunk; joining is required because
// destroying a joinable std::thread calls std::terminate.
AudioCopy::~AudioCopy() {
    stop();
    if (thread_.joinable()) thread_.join();
}

bool AudioCopy::start(std::string& error) {
    try {
        // The thread runs run() on this object, so the object must outlive it; the destructor's
        // join keeps that rule.
        thread_ = start_thread([this] { run(); });
    } catch (const std::system_error& failure) {
        error = std::string("cannot start a thread to write the sound: ") + failure.what();
        return false;
    }
    return true;
}

bool AudioCopy::run_here(std::string& error) {
    run();
    return finish(error);
}

bool AudioCopy::finish(std::string& error) {
    // Joining before taking the lock ensures done_ and error_ are final; without start, thread_ is
    // not joinable and the values stored by run (or the initial false) are returned.
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> hold(result_lock_);
    error = error_;
    return done_;
}

void AudioCopy::run() {
    std::string error;
    const bool done = copy(error);
    const std::lock_guard<std::mutex> hold(result_lock_);
    done_ = done;
    error_ = error;
    // failed_ is atomic so failed() can be polled from another thread without taking result_lock_.
    if (!done) failed_.store(true);
}

bool AudioCopy::copy(std::string& error) {
    const ServedSound& sound = client_.sound();
    FILE* file = nullptr;
    bool owned = false;
    if (path_ == "-") {
        file = stdout;
        set_binary_mode(stdout);
    } else {
        // A FIFO's open waits here, on this thread, for the encoder to open
        // it: an encoder that first reads the frames from its other input
        // gets them meanwhile.
        const OutputOpening opening = open_output_file(path_, force_, &file, error, say_waiting);
        if (opening == OutputOpening::Interrupted) {
            error = "interrupted while waiting for a program to read " + path_;
            return false;
        }
        if (opening != OutputOpening::Opened) return false;
        owned = true;
    }
    // Closes the file on every return below, but only when this function opened it; standard
    // output is left open.
    struct Closer {
        FILE* file;
        bool owned;
        ~Closer() {
            if (owned) std::fclose(file);
        }
    } closer{file, owned};
    make_output_interruptible(file);
    // Computed in 64 bits so a long range can reach the RF64 form; for example, 48000 frames of
    // stereo (block 4) give 192000 data bytes.
    const uint64_t data_bytes = static_cast<uint64_t>(range_.count()) * sound.block_bytes;
    const std::vector<uint8_t> header = wav_header(
        {static_cast<uint32_t>(sound.sample_rate), static_cast<uint16_t>(sound.channels)},
        data_bytes);
    const std::string cannot_write = "cannot write the sound to " + path_;
    if (!write_gathered(file, header.data(), header.size(), nullptr, 0)) {
        error = cannot_write;
        return false;
    }
    std::vector<uint8_t> samples;
    samples.reserve(static_cast<size_t>(sound.chunk_capacity) * sound.block_bytes);
    for (int64_t next = range_.first; next < range_.end;) {
        if (stopping_.load() || interrupted_.load()) {
            error = interrupted_.load() ? "interrupted while the sound was written"
                                        : "the sound was not written to its end";
            return false;
        }
        const int64_t left = range_.end - next;
        const uint32_t ask =
            left < sound.chunk_capacity ? static_cast<uint32_t>(left) : sound.chunk_capacity;
        samples.clear();
        uint32_t got = 0;
        if (!client_.fetch(static_cast<int32_t>(next), ask, samples, &got, error)) return false;
        if (!write_gathered(file, samples.data(), samples.size(), nullptr, 0)) {
            error = cannot_write;
            return false;
        }
        // Advances by the frames the client reported in got, not by the number asked for.
        next += got;
    }
    // Flushing makes buffered bytes reach the file or pipe before success is reported; a failed
    // flush counts as a failed write.
    if (std::fflush(file) != 0) {
        error = cannot_write;
        return false;
    }
    return true;
}
