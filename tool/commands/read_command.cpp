// vesk read: opens a served clip through a client and writes its frames as
// YUV4MPEG2 (or raw), in the asked order, with a progress line vspipe-style.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "audio_copy.h"
#include "commands.h"
#include "cpu_capabilities.h"
#include "frame_order.h"
#include "tool/output/chroma_pairs.h"
#include "tool/output/frame_output.h"
#include "tool/audio/sample_range.h"
#include "tool/editor/audio_client.h"
#include "tool/editor/frame_readers.h"
#include "tool/editor/serving_run_wait.h"
#include "tool/output/frame_writer.h"
#include "tool/output/halved_conversion.h"
#include "tool/output/output_file.h"
#include "tool/platform/host_platform.h"
#include "tool/output/output_wait.h"
#include "tool/output/progress_line.h"
#include "read_options.h"
#include "tool/output/y4m_writer.h"
#include "tool/platform/tool_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ctrl+C or SIGTERM: stop between frames, so the client closes and the server
// hears the disconnect instead of waiting for a reader that is gone.
std::atomic<bool> interrupted{false};

// The flag is looked at between frames; a write waiting for a reader that
// takes no more is ended at once.
void on_interrupt() {
    interrupted.store(true);
    interrupt_output_waits();
}

// Watches for the interrupt while a read runs.
struct InterruptWatch {
    InterruptWatch() { install_interrupt_handler(on_interrupt); }
    ~InterruptWatch() { remove_interrupt_handler(); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
};

constexpr int EXIT_INTERRUPTED = 130;
// The pipe size a reader of standard output gets where the system allows:
// a frame then passes in a few turns instead of one per 64 KiB.
constexpr size_t OUTPUT_PIPE_BYTES = 1 << 20;

int error(const std::string& text) {
    return command_error("read", text);
}

// The end of a read the user interrupted; `where` says where it stopped. A
// write that failed after the interrupt is part of it: the interrupt ended
// its wait for a reader that took no more.
int interrupted_read(const std::string& where) {
    return command_error("read", "interrupted " + where, EXIT_INTERRUPTED);
}

void say_waiting(const std::string& path) {
    say("read", "waiting for a program to read " + path + " (Ctrl+C to stop)");
}

bool write_all(FILE* out, const void* data, size_t bytes) {
    return write_gathered(out, data, bytes, nullptr, 0);
}

struct OutputFile {
    FILE* file = nullptr;
    bool owned = false;
    ~OutputFile() {
        if (owned && file != nullptr) std::fclose(file);
    }
    // Ends the frames' stream, standard output too: a reader that takes the
    // frames to their end before it reads the sound sees that end now, not
    // once the sound is written. False when the last bytes could not be written.
    bool close() {
        const bool closed = file == nullptr || std::fclose(file) == 0;
        file = nullptr;
        owned = false;
        return closed;
    }
};

// The matrix the tool turned the frames' RGB into Y, Cb, Cr with, when it is
// not BT.601: no YUV4MPEG2 tag carries it to the encoder, so the user has to
// pass it. The other formats keep the source's matrix, which the tool does
// not know.
void tell_matrix(const ReadOptions& options) {
    if (options.raw || find_format(options.format)->y4m_mapping != Y4mMapping::RgbTo444 ||
        options.tags.matrix == RgbMatrix::Bt601)
        return;
    say("read",
        "the frames are BT.709 (--matrix bt709), which no YUV4MPEG2 tag says: pass "
        "x264 --colormatrix bt709, or ffmpeg -colorspace bt709");
}

// Reads the frames and writes them; the exit code.
int copy_frames(FrameReader& reader, const ReadOptions& options, FrameOrder& frames,
                OutputFile& output, AudioCopy* audio) {
    FILE* out = output.file;
    const ClipInfo& info = reader.info();
    const Y4mWriter y4m(options.format, info, options.tags);
    if (!options.raw) {
        const std::string header = y4m.stream_header();
        if (!write_all(out, header.data(), header.size()))
            return interrupted ? interrupted_read("before the first frame")
                               : error("cannot write the output");
    }
    if (options.stats || standard_error_is_terminal()) tell_matrix(options);
    const bool show = progress_wanted(options.progress, standard_error_is_terminal(),
                                      options.output == "-" && standard_output_is_pipe());
    ProgressLine progress(show);
    const long long total = static_cast<long long>(frames.count());
    const Clock::time_point start = Clock::now();
    long long done = 0;
    // Frames the reader lends in their slots are mapped here, on this thread
    // and the conversion's, straight from the slot: a pass over each frame
    // less than copying it out and mapping the copy. Other frames are copied
    // out, and the writer maps them.
    const bool mapped_here = !options.raw && reader.lends_frames();
    // Only the even pixels' chroma is written: each frame must not lose any.
    const bool pairs_checked = !options.raw && options.tags.chroma == ChromaSampling::C422;
    // The client reads frame n + 1 while the writer writes frame n.
    std::optional<HalvedConversion> conversion;
    std::optional<FrameWriter> writer;
    try {
        if (mapped_here) conversion.emplace(y4m);
        writer.emplace(out, mapped_here ? y4m.frame_size() : info.frame_bytes,
                       options.raw ? WrittenAs::Raw : WrittenAs::Y4m,
                       options.raw || mapped_here ? nullptr : &y4m);
        // Lent pages stay untouched while the pipe refers to them (the
        // writer reuses a buffer only once the pipe's reader has taken all
        // of its bytes, frame_writer.h); a reader that copies them out then
        // holds no reference either. Only a reader that splices them on
        // does, and it is never lent to unasked.
        if (options.lend == 1 || (options.lend < 0 && pipe_read_by_copying_programs(out)))
            writer->lend_frames();
    } catch (const std::system_error& failure) {
        return error(std::string("cannot start a thread to write the frames: ") + failure.what());
    }
    for (int32_t number = 0; frames.next(&number);) {
        if (audio != nullptr && audio->failed()) {
            writer->finish();
            progress.finish(done, total, done);
            std::string why;
            audio->finish(why);
            return interrupted ? interrupted_read("before frame " + std::to_string(number))
                               : error(why);
        }
        if (interrupted) {
            writer->finish();
            progress.finish(done, total, done);
            return interrupted_read("before frame " + std::to_string(number));
        }
        uint8_t* frame = writer->next_buffer();
        if (frame == nullptr && interrupted) {
            progress.finish(done, total, done);
            return interrupted_read("before frame " + std::to_string(number));
        }
        if (frame == nullptr)
            return error("cannot write the output (before frame " + std::to_string(number) + ")");
        std::string unpaired;
        const bool got = mapped_here
                             ? reader.lend(number,
                                           [&](const uint8_t* slot) {
                                               if (pairs_checked)
                                                   unpaired = first_unpaired_chroma(slot, info);
                                               if (unpaired.empty())
                                                   conversion->convert(slot, frame);
                                           })
                             : reader.read(number, frame);
        if (got && pairs_checked && !mapped_here) unpaired = first_unpaired_chroma(frame, info);
        if (!unpaired.empty()) {
            writer->finish();
            progress.finish(done, total, done);
            return error("frame " + std::to_string(number) + " is not 4:2:2: " + unpaired +
                         " has chroma of its own, which --chroma 422 would drop (without it "
                         "every pixel's chroma is kept)");
        }
        if (!got) {
            writer->finish();
            progress.finish(done, total, done);
            if (interrupted)
                return interrupted_read("while frame " + std::to_string(number) + " was read");
            return error("frame " + std::to_string(number) +
                         " could not be read (the serving run ended or did not answer)");
        }
        writer->submit();
        ++done;
        progress.show(done, total, done);
    }
    if (!writer->finish()) {
        if (!interrupted) return error("cannot write the output");
        progress.finish(done, total, done);
        return interrupted_read("while the last frames were written");
    }
    if (std::fflush(out) != 0) return error("cannot write the output");
    progress.finish(done, total, done);
    // The frames are all out; the client stays connected until the sound is too.
    std::string why;
    if (audio != nullptr && !output.close()) return error("cannot write the output");
    if (audio != nullptr && !audio->finish(why))
        return interrupted ? interrupted_read("while the sound was written") : error(why);
    if (options.stats) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr, "frames: %lld, seconds: %.3f, frames per second: %.2f\n", done,
                     seconds, seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    }
    return 0;
}

// The sound of the serving run, opened for --audio; the exit code of a
// refusal, or 0.
int open_sound(AudioClient& sound, const ReadOptions& options, bool connected) {
    std::string message;
    switch (sound.open(options.input, message)) {
        case SoundOpening::Opened:
            return 0;
        case SoundOpening::Damaged:
            return error(message);
        case SoundOpening::NoRun:
            // Before the connect the run may still be opening: its frames'
            // client waits for it, and the sound is looked for again after.
            if (!connected) return 0;
            [[fallthrough]];
        case SoundOpening::NoSound:
            break;
    }
    return error("the serving run under " + options.input +
                 " serves no sound (its export has none, or its server does not serve "
                 "sound): --audio cannot be written");
}

// The sample frames --audio writes: the whole sound, or those of the frames
// --range names (sample_range.h); 0 or the exit code of a refusal.
int sound_range(const AudioClient& sound, const ReadOptions& options, const ClipInfo& info,
                int32_t last, SampleRange* range) {
    const ServedSound& served = sound.sound();
    if (uint64_t{static_cast<uint32_t>(served.sample_rate)} * served.block_bytes > UINT32_MAX)
        return error("the sound's " + std::to_string(served.sample_rate) + " Hz with " +
                     std::to_string(served.channels) + " channels cannot be said in a WAV header");
    *range = SampleRange{0, served.sample_count};
    if (!options.range_given) return 0;
    if (info.rate <= 0 || info.scale <= 0)
        return error("the clip's frame rate " + std::to_string(info.rate) + "/" +
                     std::to_string(info.scale) + " says no sample frames for --range");
    *range = samples_of_frames(options.first, last, info.rate, info.scale, served.sample_rate,
                               served.sample_count);
    return 0;
}

// Whatever way the read ends, a sound copy still running is told to stop
// and its waits for a reader are ended before its thread is waited for.
struct AudioCopyEnd {
    std::optional<AudioCopy>& copy;
    bool finished = false;
    ~AudioCopyEnd() {
        if (!copy || finished) return;
        copy->stop();
        interrupt_output_waits();
        copy.reset();
    }
};

// The read from its options to its end; everything it opened is closed when
// it returns: the client (so the serving run hears the disconnect), the
// output file and the interrupt handler.
int read_clip(int argc, char** argv) {
    ReadOptions options;
    std::string message;
    const ParseResult parsed = parse_read_options(argc, argv, options, message);
    if (parsed != ParseResult::Run)
        return end_before_running(parsed, "read", message, print_read_usage);
    treat_closed_pipe_as_write_error();
    take_cpu_capabilities("read", stored_cpu_mask());
    const InterruptWatch watch;

    // The tool's own client, which lends frames in their slots; with
    // --through-plugin the format's shipped plug-in, which copies them out.
    const auto make_reader = [&options]() -> std::unique_ptr<FrameReader> {
        return options.through_plugin ? make_plugin_reader(options.plugin_directory, options.format)
                                      : make_protocol_reader(options.format);
    };
    // A path -o must refuse is refused before the connect: a client that
    // connects and leaves ends the serving run.
    if (!options.audio_only && options.output != "-" &&
        !output_file_acceptable(options.output, options.force, message))
        return error(message);
    const bool with_sound = !options.audio.empty();
    if (with_sound && options.audio != "-" &&
        !output_file_acceptable(options.audio, options.force, message))
        return error(message);
    // A run without sound is refused here, before its frames' client connects.
    AudioClient sound;
    if (with_sound) {
        if (const int refused = open_sound(sound, options, false)) return refused;
    }
    std::unique_ptr<FrameReader> reader;
    ServedOpenOptions wait;
    wait.wait_seconds = options.wait_seconds;
    if (options.progress != 0)
        wait.on_waiting = [&options] {
            say("read", "waiting up to " + std::to_string(options.wait_seconds) +
                            " s for a serving run under " + options.input);
        };
    const ServedOpen opened =
        open_when_served(options.input, make_reader, wait, interrupted, reader, message);
    if (opened == ServedOpen::Interrupted)
        return interrupted_read("while waiting for a serving run");
    // The connect waits for the server within its bound; an interrupt that
    // came meanwhile is the end, whatever the connect's outcome.
    if (interrupted) return interrupted_read("while connecting to " + options.input);
    if (opened == ServedOpen::Failed) return error(message);
    if (with_sound && sound.sound().sample_count == 0) {
        if (const int refused = open_sound(sound, options, true)) return refused;
    }
    const std::string folder = endpoint_folder_note();
    if (!folder.empty()) say("read", folder);
    if (options.progress != 0) say_cpu_capabilities("read");
    const ClipInfo& info = reader->info();
    if (!options.raw && (info.rate <= 0 || info.scale <= 0))
        return error("the clip's frame rate " + std::to_string(info.rate) + "/" +
                     std::to_string(info.scale) + " cannot be written as YUV4MPEG2 (use --raw)");
    const int32_t last_frame = info.frame_count - 1;
    if (options.first > last_frame && info.frame_count > 0)
        return error("range starts at frame " + std::to_string(options.first) +
                     " but the clip has " + count_of(info.frame_count, "frame", "frames"));
    const int32_t last = options.last < 0
                             ? last_frame
                             : static_cast<int32_t>(std::min<int64_t>(options.last, last_frame));
    FrameOrder frames(options.order, options.seed, static_cast<int32_t>(options.first), last);

    // The sound's own thread starts before the frames' output is opened: an
    // encoder may open (and wait on) the sound's FIFO first.
    std::optional<AudioCopy> audio;
    AudioCopyEnd audio_end{audio};
    if (with_sound) {
        SampleRange range;
        if (const int refused = sound_range(sound, options, info, last, &range)) return refused;
        audio.emplace(sound, range, options.audio, options.force, interrupted);
        if (options.audio_only) {
            audio_end.finished = true;
            if (audio->run_here(message)) return 0;
            return interrupted ? interrupted_read("while the sound was written") : error(message);
        }
        if (!audio->start(message)) return error(message);
    }

    OutputFile out;
    if (options.output == "-") {
        out.file = stdout;
        set_binary_mode(stdout);
    } else {
        const OutputOpening opening =
            open_output_file(options.output, options.force, &out.file, message, say_waiting);
        if (opening == OutputOpening::Interrupted)
            return interrupted_read("while waiting for a program to read " + options.output);
        if (opening != OutputOpening::Opened) return error(message);
        out.owned = true;
    }
    // Every write is a whole frame straight from its buffer (frame_output.h);
    // a reader on the other side of a pipe takes it in few turns.
    if (options.output == "-") enlarge_output_pipe(out.file, OUTPUT_PIPE_BYTES);
    make_output_interruptible(out.file);
    const int status = copy_frames(*reader, options, frames, out, audio ? &*audio : nullptr);
    audio_end.finished = status == 0;
    return status;
}

}  // namespace

int run_read(int argc, char** argv) {
    return end_of_output(read_clip(argc, argv));
}
