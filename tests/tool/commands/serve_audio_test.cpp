// `vesk serve --audio` run as a process: the output plug-in is handed exactly
// the WAV file's samples (then silence, or cut, to the clip's length), the
// test tone, the same with the frames on standard input, and hostile files
// refused with one line before any plug-in is loaded, in bounded memory. The
// plug-in here is a test one (audio_dump_plugin.cpp) that writes what
// func_get_audio gave it into OUT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "wav_bytes.h"

using namespace test_support;

namespace {

constexpr int EXIT_TIMEOUT_MS = 60000;
// Far below the 4 GiB a hostile header claims, far above what a run needs.
constexpr long PEAK_LIMIT_KB = 128 * 1024;

// Sample bytes from a fixed pseudo-random sequence: no two runs of them alike.
std::string noise(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// The clip's sample frames, counted here apart from the tool: its duration
// in sample frames, rounded down.
int64_t clip_samples(int64_t frames, int64_t rate, int64_t scale, int64_t audio_rate) {
    return frames * scale * audio_rate / rate;
}

struct Dump {
    std::string header;   // the plug-in's line of what it saw
    std::string samples;  // the bytes func_get_audio gave, in order
};

class ServeAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        plugin_dir_ = scratch_ / "plugins";
        ASSERT_EQ(mkdir(plugin_dir_.c_str(), 0700), 0);
        std::filesystem::copy_file(AUDIO_DUMP_PLUGIN_PATH, plugin_dir_ + "/vesk_srv.auo");
        savefile_ = scratch_ / unique_file_name("audio", ".avu");
    }

    // Runs `vesk serve` with the dump plug-in; its exit status.
    int serve(ChildProcess& child, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {VESK_TOOL_PATH, "serve", "--plugins", plugin_dir_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(savefile_);
        if (!child.start(argv, {"VESK_CONFIG_DIR=" + scratch_.path()})) return -1;
        if (child.input_file.empty()) child.close_input();
        return child.wait_exit(EXIT_TIMEOUT_MS);
    }
    Dump dump() const {
        const std::string text = read_file(savefile_);
        const size_t end = text.find('\n');
        if (end == std::string::npos) return {text, ""};
        return {text.substr(0, end), text.substr(end + 1)};
    }
    std::string wav(const std::string& name, const std::string& bytes) {
        const std::string path = scratch_ / name;
        write_file(path, bytes);
        return path;
    }

    ScratchDirectory scratch_;
    std::string plugin_dir_;
    std::string savefile_;
};

// The example: 2 s of 48 kHz stereo for 50 frames at 25/1.
TEST_F(ServeAudio, ThePlugInIsHandedExactlyTheFilesSamples) {
    const std::string samples = noise(384000, 1);
    const std::string path = wav("two.wav", pcm16_wav(2, 48000, samples));
    ChildProcess child;
    ASSERT_EQ(
        serve(child, {"--size", "64x48", "--frames", "50", "--rate", "25/1", "--audio", path}), 0)
        << child.error_output();
    const Dump got = dump();
    EXPECT_EQ(got.header,
              "flag=2 rate=48000 ch=2 n=96000 size=4 past=0 before=0 none=0 whole=96000");
    EXPECT_TRUE(got.samples == samples) << got.samples.size() << " bytes";
    EXPECT_NE(child.error_output().find("sound 48000 Hz 2 channels"), std::string::npos)
        << child.error_output();
}

// The clip's length decides: a shorter file is followed by silence, a longer
// one is cut, at rates that do not divide evenly.
TEST_F(ServeAudio, TheSoundLastsAsLongAsTheClip) {
    const struct {
        const char* label;
        int channels, audio_rate, file_samples, frames;
        const char* rate;
        int64_t frame_rate, frame_scale;
    } cases[] = {
        {"shorter, 3 channels", 3, 44100, 20000, 31, "30000/1001", 30000, 1001},
        {"longer, mono", 1, 22050, 50000, 7, "24/1", 24, 1},
        {"longer, 8 channels", 8, 96000, 9000, 2, "30/1", 30, 1},
    };
    for (const auto& c : cases) {
        const std::string samples = noise(size_t(c.file_samples) * c.channels * 2, 7);
        const std::string path = wav("clip.wav", pcm16_wav(c.channels, c.audio_rate, samples));
        ChildProcess child;
        ASSERT_EQ(serve(child, {"--size", "32x16", "--frames", std::to_string(c.frames), "--rate",
                                c.rate, "--audio", path, "--force"}),
                  0)
            << c.label << ": " << child.error_output();
        const int64_t n = clip_samples(c.frames, c.frame_rate, c.frame_scale, c.audio_rate);
        const Dump got = dump();
        EXPECT_NE(got.header.find(" n=" + std::to_string(n) + " "), std::string::npos)
            << c.label << ": " << got.header;
        std::string expected = samples.substr(0, size_t(n) * c.channels * 2);
        expected.resize(size_t(n) * c.channels * 2, '\0');
        EXPECT_TRUE(got.samples == expected)
            << c.label << ": " << got.samples.size() << " bytes, " << expected.size() << " due";
    }
}

TEST_F(ServeAudio, TheToneIsTheSineFormulaForTheClipsLength) {
    ChildProcess child;
    ASSERT_EQ(serve(child, {"--size", "32x16", "--frames", "10", "--rate", "30000/1001", "--audio",
                            "tone"}),
              0)
        << child.error_output();
    const int64_t n = clip_samples(10, 30000, 1001, 48000);  // 16016
    std::string expected;
    for (int64_t i = 0; i < n; ++i) {
        for (int hz : {1000, 1500}) {
            const double angle = 2 * std::numbers::pi * double(i * hz % 48000) / 48000;
            const uint16_t sample = uint16_t(int16_t(std::lround(16384 * std::sin(angle))));
            expected += char(sample & 0xFF);
            expected += char(sample >> 8);
        }
    }
    const Dump got = dump();
    EXPECT_EQ(got.header, "flag=2 rate=48000 ch=2 n=16016 size=4 past=0 before=0 none=0 whole=" +
                              std::to_string(n));
    EXPECT_TRUE(got.samples == expected) << got.samples.size() << " bytes";
}

// With the frames on standard input the sound is the same: the file is read
// on its own, as the plug-in asks.
TEST_F(ServeAudio, FramesOnStandardInputGoWithTheSameSound) {
    const std::string samples = noise(1920 * 4, 3);  // 1920 sample frames: one frame's time
    const std::string path = wav("one.wav", pcm16_wav(2, 48000, samples));
    std::string y4m = "YUV4MPEG2 W16 H16 F25:1 C420\n";
    for (int frame = 0; frame < 3; ++frame) y4m += "FRAME\n" + std::string(16 * 16 * 3 / 2, 'a');
    ChildProcess child;
    child.input_file = wav("frames.y4m", y4m);
    ASSERT_EQ(serve(child, {"--input", "-", "--audio", path}), 0) << child.error_output();
    const Dump got = dump();
    EXPECT_EQ(got.header, "flag=2 rate=48000 ch=2 n=5760 size=4 past=0 before=0 none=0 whole=5760");
    std::string expected = samples;
    expected.resize(5760 * 4, '\0');
    EXPECT_TRUE(got.samples == expected) << got.samples.size() << " bytes";
}

TEST_F(ServeAudio, WithoutAudioTheRecordHasNone) {
    ChildProcess child;
    ASSERT_EQ(serve(child, {"--size", "32x16", "--frames", "3"}), 0) << child.error_output();
    EXPECT_EQ(dump().header, "flag=0 rate=0 ch=0 n=0 size=0 past=0 before=0 none=0 whole=0");
}

// Refused with one line naming the file, before the plug-in is loaded (the
// export's file is never written); a header claiming 4 GiB is served with
// the 100 bytes it has, and costs no more memory than any run.
TEST_F(ServeAudio, HostileFilesGetOneLineAndBoundedMemory) {
    const std::string stereo = pcm16_format(2, 48000);
    const struct {
        const char* label;
        std::string bytes;
        const char* reason;
    } refused[] = {
        {"float",
         riff_wave(wav_chunk("fmt ", wav_format(3, 2, 48000, 8, 32)) +
                   wav_chunk("data", noise(80, 1))),
         "IEEE float audio"},
        {"huge channel count",
         riff_wave(wav_chunk("fmt ", wav_format(1, 65535, 48000, 2, 16)) +
                   wav_chunk("data", noise(80, 1))),
         "65535 channels"},
        {"lying chunk size",
         riff_wave(wav_chunk("fmt ", stereo) + wav_chunk_claiming("LIST", 0xFFFFFFF0, "INFO")),
         "'LIST' chunk claims 4294967280 bytes"},
        {"truncated header", "RIFF" + le32(36) + "WA", "cut short: 10 bytes"},
        {"not a WAV file", "YUV4MPEG2 W16 H16 F25:1 C420\n", "not a WAV file"},
    };
    for (const auto& file : refused) {
        const std::string path = wav("hostile.wav", file.bytes);
        ChildProcess child;
        EXPECT_EQ(serve(child, {"--size", "32x16", "--frames", "3", "--audio", path}), 1)
            << file.label;
        const std::string error = child.error_output();
        EXPECT_NE(error.find(file.reason), std::string::npos) << file.label << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_FALSE(file_exists(savefile_)) << file.label;
    }

    const std::string head = noise(100, 9);
    const std::string path =
        wav("claim.wav", riff_wave(wav_chunk("fmt ", stereo)) + "data" + le32(0xFFFFFFFF) + head);
    ChildProcess child;
    ASSERT_EQ(
        serve(child, {"--size", "32x16", "--frames", "25", "--rate", "25/1", "--audio", path}), 0)
        << child.error_output();
    std::string expected = head;
    expected.resize(48000 * 4, '\0');
    EXPECT_TRUE(dump().samples == expected);
    EXPECT_GT(child.peak_memory_kb(), 0);
    EXPECT_LT(child.peak_memory_kb(), PEAK_LIMIT_KB);
}

TEST_F(ServeAudio, AnAudioPathThatIsNoFileIsRefused) {
    const std::string fifo = scratch_ / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, scratch_ / "missing.wav", std::string("-")}) {
        ChildProcess child;
        EXPECT_EQ(serve(child, {"--size", "32x16", "--frames", "3", "--audio", path}), 1) << path;
        EXPECT_NE(child.error_output().find(path), std::string::npos) << child.error_output();
    }
    ChildProcess child;
    EXPECT_EQ(serve(child, {"--size", "32x16", "--frames", "3", "--audio", ""}), 2);
    EXPECT_NE(child.error_output().find("--audio needs a WAV file or 'tone'"), std::string::npos)
        << child.error_output();
}

}  // namespace
