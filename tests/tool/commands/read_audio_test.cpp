// `vesk read --audio` against real serving runs whose export has sound (the
// serve helper's --sound, a known byte pattern): the samples arrive byte for
// byte, --range cuts them to the frames' sample frames, --audio without -o
// writes only the sound, and a FIFO of sound and a FIFO of frames are both
// written to their ends whichever of the two the reader drains first. A run
// without sound makes --audio fail with one line before a frame is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_editor.h"
#include "process_support.h"
#include "wav_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 64, HEIGHT = 48, FRAMES = 50;
// 50 frames at the helper's 30 fps: 5/3 s of 48 kHz stereo.
constexpr int SOUND_RATE = 48000, CHANNELS = 2, SAMPLES = 80000, BLOCK = 2 * CHANNELS;
constexpr size_t WAV_HEADER = 44;
// A YUY2 frame in YUV4MPEG2: "FRAME\n" and its bytes.
constexpr size_t Y4M_FRAME = 6 + WIDTH * HEIGHT * 2;

const std::vector<std::string> SOUND = {"--sound", std::to_string(SOUND_RATE),
                                        std::to_string(CHANNELS), std::to_string(SAMPLES)};

// The served sound's PCM from sample frame `first` up to `end`.
std::string expected_samples(int64_t first, int64_t end) {
    std::string bytes(static_cast<size_t>((end - first) * BLOCK), '\0');
    for (size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<char>(
            test_support::FakeEditor::audio_byte(static_cast<uint64_t>(first * BLOCK) + j));
    return bytes;
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The WAV file says its sizes and holds exactly the expected samples.
void expect_wav(const std::string& wav, int64_t first, int64_t end) {
    const std::string samples = expected_samples(first, end);
    ASSERT_EQ(wav.size(), WAV_HEADER + samples.size());
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), 36 + samples.size());
    EXPECT_EQ(u32_at(wav, 24), static_cast<uint32_t>(SOUND_RATE));
    EXPECT_EQ(u32_at(wav, 40), samples.size());
    EXPECT_TRUE(wav.compare(WAV_HEADER, std::string::npos, samples) == 0)
        << "the samples differ from the editor's";
}

std::vector<std::string> read_command(const std::vector<std::string>& options,
                                      const std::string& avu) {
    std::vector<std::string> argv = {VESK_TOOL_PATH, "read", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(avu);
    return argv;
}

struct SoundCase {
    const char* name;
    std::vector<std::string> options;  // besides --audio FILE
    int64_t first, end;                // the sample frames expected
    bool frames;                       // the frames are written too
};

class ReadAudio : public ::testing::TestWithParam<SoundCase> {};

TEST_P(ReadAudio, WritesTheEditorsSamplesByteForByte) {
    const SoundCase& c = GetParam();
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), wav = dir / "out.wav", y4m = dir / "out.y4m";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 2, SOUND);
    ASSERT_TRUE(server.ready());
    std::vector<std::string> options = {"--audio", wav};
    options.insert(options.end(), c.options.begin(), c.options.end());
    if (c.frames) options.insert(options.end(), {"-o", y4m});
    ASSERT_EQ(run_program(read_command(options, avu), ms(60), "", dir / "err.txt"), 0)
        << read_file(dir / "err.txt");
    EXPECT_EQ(server.finish(30), 0);
    expect_wav(read_file(wav), c.first, c.end);
    EXPECT_EQ(file_exists(y4m), c.frames);
    EXPECT_EQ(read_file(dir / "err.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAudio,
    ::testing::Values(SoundCase{"with_frames", {}, 0, SAMPLES, true},
                      SoundCase{"without_o_only_sound", {}, 0, SAMPLES, false},
                      SoundCase{"audio_only", {"--audio-only"}, 0, SAMPLES, false},
                      // Frames 10 to 19 at 30 fps: sample frames 16000 up to 32000.
                      SoundCase{"range", {"--range", "10:19"}, 16000, 32000, true},
                      SoundCase{"range_only_sound", {"--range", "7:7"}, 11200, 12800, false},
                      // To the end: up to the sample frame of frame 50, all of them.
                      SoundCase{"range_to_end", {"--range", "49:"}, 78400, SAMPLES, true},
                      SoundCase{"through_plugin", {"--through-plugin"}, 0, SAMPLES, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadAudioRefusal, ARunWithoutSoundFailsWithOneLineBeforeItsClientConnects) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), wav = dir / "out.wav";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 2);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(run_program(read_command({"--audio", wav, "-o", "/dev/null"}, avu), ms(60), "",
                          dir / "err.txt"),
              1);
    const std::vector<std::string> lines = lines_of(read_file(dir / "err.txt"));
    ASSERT_EQ(lines.size(), 1u) << read_file(dir / "err.txt");
    EXPECT_NE(lines[0].find("serves no sound"), std::string::npos) << lines[0];
    EXPECT_FALSE(file_exists(wav));
    // The run still waits for a client: none connected and left.
    EXPECT_EQ(run_program(read_command({"-o", "/dev/null"}, avu), ms(60)), 0);
    EXPECT_EQ(server.finish(30), 0);
}

// Reads the FIFO at `path` to its end in small reads; its bytes, or what
// came before the deadline.
std::string drain_fifo(const std::string& path, Clock::time_point deadline) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string bytes;
    if (fd < 0) return bytes;
    bool writer_seen = false;
    char chunk[4096];
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            writer_seen = true;
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 && (writer_seen || (entry.revents & POLLHUP) != 0)) {
            break;
        }
    }
    close(fd);
    return bytes;
}

class ReadAudioFifos : public ::testing::TestWithParam<bool> {};

// An encoder that reads one input to its end before it takes a byte of the
// other: each is far larger than a pipe holds, so a tool that wrote both
// from one thread would wait for ever on the one not read.
TEST_P(ReadAudioFifos, BothAreWrittenWhicheverTheReaderDrainsFirst) {
    const bool sound_first = GetParam();
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), wav = dir / "a.wav", y4m = dir / "v.y4m";
    ASSERT_EQ(mkfifo(wav.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(y4m.c_str(), 0600), 0);
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 2, SOUND);
    ASSERT_TRUE(server.ready());
    ChildProcess reader;
    reader.error_file = dir / "err.txt";
    ASSERT_TRUE(reader.start(read_command({"--audio", wav, "-o", y4m}, avu)));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    const std::string first = drain_fifo(sound_first ? wav : y4m, deadline);
    const std::string second = drain_fifo(sound_first ? y4m : wav, deadline);
    EXPECT_EQ(reader.wait_exit(ms(60)), 0) << reader.error_output();
    EXPECT_EQ(server.finish(30), 0);
    expect_wav(sound_first ? first : second, 0, SAMPLES);
    const std::string& frames = sound_first ? second : first;
    const size_t header_end = frames.find('\n');
    ASSERT_NE(header_end, std::string::npos);
    EXPECT_EQ(frames.size(), header_end + 1 + FRAMES * Y4M_FRAME);
}

INSTANTIATE_TEST_SUITE_P(Orders, ReadAudioFifos, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "sound_first" : "frames_first");
                         });

// The first case: the stand-in editor hands a WAV file's sound to
// the real plug-in with the frames, and `vesk read --audio` gives back its
// samples, byte for byte.
constexpr int TONE_SAMPLES = 96000;  // 2 s of 48 kHz stereo at 25 fps: 50 frames
constexpr size_t TONE_BYTES = TONE_SAMPLES * 4;

// Samples no run of which repeats: a shifted or dropped chunk shows.
std::string tone_samples() {
    std::string bytes(TONE_BYTES, '\0');
    uint32_t seed = 27;
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// `vesk serve --size 320x240 --frames 50 --rate 25/1 --audio tone.wav` under `avu`.
bool start_tone_serve(ChildProcess& serve, const ScratchDirectory& dir, const std::string& avu) {
    const std::string tone = dir / "tone.wav";
    test_support::write_file(tone, test_support::pcm16_wav(2, 48000, tone_samples()));
    serve.error_file = dir / "serve.txt";
    return serve.start({VESK_TOOL_PATH, "serve", "--quiet", "--size", "320x240", "--frames", "50",
                        "--rate", "25/1", "--audio", tone, avu}) &&
           wait_for_file(avu, 30, &serve);
}

TEST(ReadAudioFromServe, TheWavFilesSamplesComeBackByteForByte) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), out = dir / "out.wav";
    ChildProcess serve;
    ASSERT_TRUE(start_tone_serve(serve, dir, avu)) << serve.error_output();
    ASSERT_EQ(run_program(read_command({"--audio", out, "-o", "/dev/null"}, avu), ms(60), "",
                          dir / "err.txt"),
              0)
        << read_file(dir / "err.txt");
    EXPECT_EQ(serve.wait_exit(ms(30)), 0) << serve.error_output();
    const std::string wav = read_file(out);
    ASSERT_EQ(wav.size(), WAV_HEADER + TONE_BYTES);
    EXPECT_EQ(u32_at(wav, 40), TONE_BYTES);
    EXPECT_TRUE(wav.compare(WAV_HEADER, std::string::npos, tone_samples()) == 0);
}

bool ffmpeg_with_x264() {
    ScratchDirectory dir;
    return run_program({"ffmpeg", "-hide_banner", "-encoders"}, ms(30), dir / "list.txt") == 0 &&
           read_file(dir / "list.txt").find("libx264") != std::string::npos;
}

class ReadAudioIntoFfmpeg : public ::testing::TestWithParam<const char*> {};

// The FIFO form: frames on standard output into ffmpeg, the sound through a
// FIFO beside them, ffmpeg made to read the named input slowly; the .mkv
// holds all 50 frames and all 384,000 bytes of samples.
TEST_P(ReadAudioIntoFfmpeg, AllFramesAndAllSamplesThroughAFifo) {
    if (!ffmpeg_with_x264()) GTEST_SKIP() << "ffmpeg with libx264 is not installed";
    const std::string slow = GetParam();
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), fifo = dir / "a.wav", mkv = dir / "out.mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess serve;
    ASSERT_TRUE(start_tone_serve(serve, dir, avu)) << serve.error_output();
    const std::string video_rate = slow == "video" ? "-readrate 4 " : "";
    const std::string audio_rate = slow == "audio" ? "-readrate 4 " : "";
    const std::string command =
        "set -o pipefail; '" + std::string(VESK_TOOL_PATH) +
        "' read --quiet --format yv12 --audio '" + fifo + "' -o - '" + avu +
        "' | ffmpeg -nostdin -hide_banner -loglevel error " + video_rate + "-f yuv4mpegpipe -i - " +
        audio_rate + "-i '" + fifo +
        "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a pcm_s16le '" + mkv + "'";
    ASSERT_EQ(run_program({"/bin/bash", "-c", command}, ms(120), "", dir / "sh.txt"), 0)
        << read_file(dir / "sh.txt");
    EXPECT_EQ(serve.wait_exit(ms(30)), 0) << serve.error_output();
    ASSERT_EQ(run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", mkv},
                          ms(60), dir / "frames.txt"),
              0);
    EXPECT_EQ(lines_of(read_file(dir / "frames.txt")), std::vector<std::string>{"50"});
    ASSERT_EQ(run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", mkv,
                           "-map", "0:a", "-f", "s16le", dir / "samples.raw"},
                          ms(60)),
              0);
    const std::string samples = read_file(dir / "samples.raw");
    EXPECT_EQ(samples.size(), TONE_BYTES);
    EXPECT_TRUE(samples == tone_samples()) << "the samples in the .mkv are not the WAV file's";
}

INSTANTIATE_TEST_SUITE_P(SlowInputs, ReadAudioIntoFfmpeg, ::testing::Values("video", "audio"),
                         [](const auto& info) { return std::string(info.param) + "_read_slowly"; });

}  // namespace
