/*
 * Opens the clip that serve exports, and its sound if --audio names one, from the parsed options.
 * open_frame_source picks a YUV4MPEG2 reader when --input is given and otherwise the built-in test
 * pattern. open_clip_audio then fits a tone or a WAV file to the opened source's frame count and
 * rate, so it must run after the source is open. Both return null with `error` set on failure;
 * open_clip_audio also returns null without an error when no sound is asked for.
 */
#include "serve_source.h"

#include <cstdint>
#include <limits>
#include <new>

#include "tool/platform/host_platform.h"
#include "tool/audio/tone.h"
#include "tool/audio/wav_reader.h"
#include "tool/input/test_pattern.h"
#include "tool/input/y4m_source.h"

std::unique_ptr<FrameSource> open_frame_source(const ServeOptions& options, std::string& error,
                                               std::function<void()> notice) {
    // Done before the reader is opened, so the stream's bytes reach it unaltered.
    if (options.input == "-") set_binary_mode(stdin);  // frames are bytes, not text
    if (!options.input.empty())
        return open_y4m_source(options.input, error, options.has_frames ? options.frames : -1,
                               std::move(notice));
    // With nothrow, a failed allocation becomes the error line below instead of an exception.
    std::unique_ptr<FrameSource> source(new (std::nothrow) TestPattern(
        options.width, options.height, options.frames, options.rate, options.scale));
    if (source == nullptr) error = "out of memory for the test pattern";
    return source;
}

std::unique_ptr<ClipAudio> open_clip_audio(const ServeOptions& options, const FrameSource& source,
                                           std::string& error) {
    if (options.audio.empty()) return nullptr;
    std::unique_ptr<AudioSource> sound;
    if (options.audio == AUDIO_TONE) {
        // Endless: the clip's length cuts it.
        sound.reset(new (std::nothrow) ToneSource(std::numeric_limits<int64_t>::max()));
        if (sound == nullptr) error = "out of memory for the test tone";
    } else if (options.audio == "-") {
        // Standard input is the frames' (--input -) or nothing's: the sound
        // is read again wherever the plug-in asks, which a pipe cannot do.
        error = "--audio - cannot be served: the sound must be a WAV file, not standard input";
    } else {
        sound = open_wav_file(options.audio, error);
    }
    // Covers every branch above, each of which has set `error` when it produced nothing.
    if (sound == nullptr) return nullptr;
    return ClipAudio::fit(std::move(sound), source.frame_count(), source.rate(), source.scale(),
                          error);
}
