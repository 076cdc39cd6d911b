// `vesk serve --input` of a 10-bit and an 8-bit 4:2:2 clip read back with
// `vesk read --format yc48` (the source's codes in 16 bits) and with
// `--depth 10`, then reduced to the source's depth as encoders reduce: x265
// drops the low bits, ffmpeg's swscale adds an ordered dither below one code
// before it drops them (every offset of that dither is tried here). Every
// sample must come back. Where ffmpeg and x265 are installed, the same files go
// through them too (ffmpeg's conversion to yuv444p10le or yuv444p, and x265
// --lossless at the source's depth), decoded back by ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

using namespace test_support;

// x265 takes no frame smaller than 64 x 64.
constexpr int WIDTH = 64, HEIGHT = 64, FRAMES = 3;

// A 4:2:2 clip of `depth` bits whose samples are random codes of the whole
// depth (so the edges of the range are met), or of the limited range only.
struct Clip {
    int depth;
    std::vector<uint16_t> samples;  // per frame: Y, then U, then V (half width)
    std::string y4m;
};

Clip random_clip(int depth, uint32_t seed, bool limited = false) {
    Clip clip{depth, {}, {}};
    std::mt19937 random(seed);
    clip.y4m = "YUV4MPEG2 W" + std::to_string(WIDTH) + " H" + std::to_string(HEIGHT) +
               " F25:1 Ip A1:1 C422" + (depth > 8 ? "p" + std::to_string(depth) : "") +
               " XCOLORRANGE=LIMITED\n";
    const size_t per_frame = WIDTH * HEIGHT * 2;
    for (int frame = 0; frame < FRAMES; ++frame) {
        clip.y4m += "FRAME\n";
        for (size_t i = 0; i < per_frame; ++i) {
            const bool luma = i < WIDTH * HEIGHT;
            const uint32_t scale = 1u << (depth - 8);
            const uint32_t low = limited ? 16 * scale : 0;
            const uint32_t high = limited ? (luma ? 235 : 240) * scale : (1u << depth) - 1;
            const uint16_t code = static_cast<uint16_t>(low + random() % (high - low + 1));
            clip.samples.push_back(code);
            if (depth > 8) clip.y4m.push_back(static_cast<char>(code & 0xFF));
            clip.y4m.push_back(static_cast<char>(depth > 8 ? code >> 8 : code));
        }
    }
    return clip;
}

// The 16-bit samples of a YUV4MPEG2 file of 16-bit samples after its header,
// each frame `planes_wide` planes' worth of full-width samples (3 for 4:4:4;
// 2 for 4:2:2, whose U and V are half as wide); empty when the header is not
// `header`.
std::vector<uint16_t> samples_after(const std::string& file, const std::string& header,
                                    size_t planes_wide = 3) {
    if (file.rfind(header, 0) != 0) return {};
    std::vector<uint16_t> samples;
    const size_t frame_bytes = WIDTH * HEIGHT * planes_wide * 2;
    for (size_t at = header.size(); at + 6 + frame_bytes <= file.size(); at += 6 + frame_bytes) {
        if (file.compare(at, 6, "FRAME\n") != 0) return {};
        const size_t first = samples.size();
        samples.resize(first + frame_bytes / 2);
        std::memcpy(&samples[first], file.data() + at + 6, frame_bytes);
    }
    return samples;
}

// 4:4:4 samples of `bits` bits (per frame Y, Cb, Cr planes) reduced by
// `reduce` against the clip: the samples that differ. A 4:2:2 sample is
// compared with both pixels of its pair.
// Every sample counts as differing when `full` is not of the clip's size.
template <typename Reduce>
int differing(const Clip& clip, const std::vector<uint16_t>& full, Reduce reduce) {
    int wrong = 0;
    const size_t plane = WIDTH * HEIGHT, half = plane / 2;
    if (full.size() != plane * 3 * FRAMES) return static_cast<int>(plane * 3 * FRAMES);
    for (size_t frame = 0; frame < FRAMES; ++frame) {
        const uint16_t* source = &clip.samples[frame * plane * 2];
        const uint16_t* out = &full[frame * plane * 3];
        for (size_t i = 0; i < plane; ++i) wrong += !reduce(out[i], source[i]);
        for (size_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < plane; ++i) {
                const size_t row = i / WIDTH, column = i % WIDTH;
                const uint16_t want = source[plane + c * half + row * (WIDTH / 2) + column / 2];
                wrong += !reduce(out[plane * (1 + c) + i], want);
            }
        }
    }
    return wrong;
}

// `bits`-bit samples to `depth` bits by dropping the low bits (x265).
auto dropped(int bits, int depth) {
    return [=](uint16_t sample, uint16_t want) { return (sample >> (bits - depth)) == want; };
}
// Samples already at the source's depth (an encoder's decoded output).
bool same(uint16_t sample, uint16_t want) {
    return sample == want;
}
// The same after each offset of an ordered dither below one code (swscale).
auto dithered(int bits, int depth) {
    return [=](uint16_t sample, uint16_t want) {
        const int shift = bits - depth;
        for (int offset = 0; offset < (1 << shift); ++offset) {
            const int value = (sample + offset) >> shift;
            if (value - (value >> depth) != want) return false;
        }
        return true;
    };
}

class DeepOutput : public testing::Test {
  protected:
    // Serves `clip` and has the launched reader write `read_options` output to
    // out.y4m; the file's contents.
    std::string served_and_read(const Clip& clip, const std::string& read_options,
                                size_t frame_bytes = WIDTH * HEIGHT * 6) {
        write_file(dir_ / "in.y4m", clip.y4m);
        // No earlier read's file may stand for this one's.
        std::filesystem::remove(dir_ / "out.y4m");
        const std::string avu = unique_avu_file(dir_);
        const std::string command = std::string("\"") + VESK_TOOL_PATH + "\" read --format yc48 " +
                                    read_options + " --quiet --force -o out.y4m \"%F\"";
        ChildProcess serve;
        serve.output_file = "/dev/null";
        serve.error_file = dir_ / "serve.txt";
        EXPECT_TRUE(serve.start({VESK_TOOL_PATH, "serve", "--quiet", "--input", dir_ / "in.y4m",
                                 "--exec", command, "--workdir", dir_.path(), avu},
                                {std::string("VESK_CONFIG_DIR=").append(dir_ / "config")}));
        EXPECT_EQ(serve.wait_exit(ms(120)), 0) << read_file(dir_ / "serve.txt");
        std::string out;
        const size_t expected = frame_bytes * FRAMES;
        // The launched reader may still be writing when the serve ends.
        EXPECT_TRUE(wait_until([&] {
            out = read_file(dir_ / "out.y4m");
            return out.size() > expected;
        }));
        return out;
    }

    bool have(const char* program) {
        return run_program({"/bin/sh", "-c", std::string("command -v ") + program}, ms(30),
                           "/dev/null", "/dev/null") == 0;
    }

    // Runs an encoder or decoder; a failure (with its output) when it fails.
    void run_tool(const std::vector<std::string>& argv) {
        ASSERT_EQ(run_program(argv, ms(120), "/dev/null", dir_ / "tool.txt"), 0)
            << argv[0] << ": " << read_file(dir_ / "tool.txt");
    }

    // A raw file of 4:4:4 16-bit (or, for 8 bits, byte) samples as 16-bit values.
    std::vector<uint16_t> raw_samples(const std::string& path, int depth) {
        const std::string bytes = read_file(path);
        std::vector<uint16_t> samples;
        if (depth > 8) {
            samples.resize(bytes.size() / 2);
            std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        } else {
            for (char byte : bytes) samples.push_back(static_cast<uint8_t>(byte));
        }
        return samples;
    }

    ScratchDirectory dir_;
};

const std::string HEADER_START =
    "YUV4MPEG2 W" + std::to_string(WIDTH) + " H" + std::to_string(HEIGHT) + " F25:1 Ip A1:1 ";

TEST_F(DeepOutput, SourceCodesComeBackFromEveryReduction) {
    for (const int depth : {10, 8}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit source");
        const Clip clip = random_clip(depth, static_cast<uint32_t>(depth));
        const std::vector<uint16_t> sixteen = samples_after(
            served_and_read(clip, ""), HEADER_START + "C444p16 XCOLORRANGE=LIMITED\n");
        ASSERT_EQ(sixteen.size(), size_t{WIDTH} * HEIGHT * 3 * FRAMES);
        EXPECT_EQ(differing(clip, sixteen, dropped(16, depth)), 0) << "low bits dropped";
        EXPECT_EQ(differing(clip, sixteen, dithered(16, depth)), 0) << "ordered dither";

        const std::vector<uint16_t> ten = samples_after(
            served_and_read(clip, "--depth 10"), HEADER_START + "C444p10 XCOLORRANGE=LIMITED\n");
        ASSERT_EQ(ten.size(), size_t{WIDTH} * HEIGHT * 3 * FRAMES);
        if (depth == 10) {
            EXPECT_EQ(differing(clip, ten, dropped(10, 10)), 0) << "--depth 10";
        } else {
            EXPECT_EQ(differing(clip, ten, dropped(10, 8)), 0) << "--depth 10, low bits dropped";
            EXPECT_EQ(differing(clip, ten, dithered(10, 8)), 0) << "--depth 10, ordered dither";
        }
    }
}

// --chroma 422 keeps a 4:2:2 source 4:2:2: its samples come back at their
// own place, and at the source's depth the stream is the source's, byte for
// byte. A 4:4:4 source is refused at its first frame, naming the pixel.
TEST_F(DeepOutput, ChromaAs422GivesThe422SourceBack) {
    const size_t frame_422 = WIDTH * HEIGHT * 2 * 2;
    const struct {
        int depth;  // of the source
        const char* options;
        const char* tag;
        int bits;  // of the written codes
    } cases[] = {
        {10, "--depth 10 --chroma 422", "C422p10", 10},
        {10, "--chroma 422", "C422p16", 16},
        {8, "--depth 10 --chroma 422", "C422p10", 10},
        {8, "--depth 12 --chroma 422", "C422p12", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit source, " + c.options);
        const Clip clip = random_clip(c.depth, static_cast<uint32_t>(c.depth) + 422);
        const std::string read = served_and_read(clip, c.options, frame_422);
        const std::vector<uint16_t> samples =
            samples_after(read, HEADER_START + c.tag + " XCOLORRANGE=LIMITED\n", 2);
        ASSERT_EQ(samples.size(), clip.samples.size()) << read.substr(0, 80);
        int wrong = 0;
        for (size_t i = 0; i < samples.size(); ++i)
            wrong += (samples[i] >> (c.bits - c.depth)) != clip.samples[i];
        EXPECT_EQ(wrong, 0);
        if (c.bits == c.depth) {
            EXPECT_TRUE(read == clip.y4m) << "not the source's stream";
        }
    }

    // 4:4:4, 8 bits, Cb counting the columns: pixel 1's is not pixel 0's.
    std::string y4m = "YUV4MPEG2 W" + std::to_string(WIDTH) + " H" + std::to_string(HEIGHT) +
                      " F25:1 C444\nFRAME\n";
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < WIDTH * HEIGHT; ++i)
            y4m.push_back(static_cast<char>(plane == 1 ? 100 + i % WIDTH : 128));
    write_file(dir_ / "in444.y4m", y4m);
    const std::string avu = unique_avu_file(dir_);
    ChildProcess serve;
    serve.output_file = "/dev/null";
    serve.error_file = dir_ / "serve.txt";
    ASSERT_TRUE(
        serve.start({VESK_TOOL_PATH, "serve", "--quiet", "--input", dir_ / "in444.y4m", avu},
                    {std::string("VESK_CONFIG_DIR=").append(dir_ / "config")}));
    ASSERT_TRUE(wait_for_file(avu, 60, &serve)) << read_file(dir_ / "serve.txt");
    EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--quiet", "--format", "yc48", "--chroma", "422",
                           "-o", dir_ / "refused.y4m", avu},
                          ms(60), "", dir_ / "read.txt"),
              1);
    EXPECT_EQ(lines_of(read_file(dir_ / "read.txt")),
              std::vector<std::string>{
                  "vesk read: frame 0 is not 4:2:2: pixel 1 of row 0 has chroma of its own, "
                  "which --chroma 422 would drop (without it every pixel's chroma is kept)"});
    EXPECT_NE(serve.wait_exit(ms(60)), -1) << "the serve outlived its reader";
}

// The same files through the real encoders, where they are installed.
TEST_F(DeepOutput, FfmpegAndX265GiveTheSourceBack) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    const bool x265 = have("x265");
    for (const int depth : {10, 8}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit source");
        // Limited range, as real sources are: x265 3.5 at its default preset
        // returned 4 samples of a full-range noise clip wrong also when given
        // the source's 10-bit codes unconverted.
        const Clip clip = random_clip(depth, static_cast<uint32_t>(depth) + 100, true);
        const std::string pixel_format = depth == 10 ? "yuv444p10le" : "yuv444p";
        for (const std::string options : {"", "--depth 10"}) {
            SCOPED_TRACE("read --format yc48 " + options);
            const std::string read = served_and_read(clip, options);
            write_file(dir_ / "read.y4m", read);
            run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "yuv4mpegpipe", "-i",
                      dir_ / "read.y4m", "-pix_fmt", pixel_format, "-f", "rawvideo",
                      dir_ / "ffmpeg.raw"});
            EXPECT_EQ(differing(clip, raw_samples(dir_ / "ffmpeg.raw", depth), same), 0)
                << "ffmpeg -pix_fmt " << pixel_format;
            if (!x265) continue;
            run_tool({"x265", "--log-level", "error", "--input", dir_ / "read.y4m", "--lossless",
                      "--output-depth", std::to_string(depth), "-o", dir_ / "out.hevc"});
            run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir_ / "out.hevc",
                      "-pix_fmt", pixel_format, "-f", "rawvideo", dir_ / "x265.raw"});
            EXPECT_EQ(differing(clip, raw_samples(dir_ / "x265.raw", depth), same), 0)
                << "x265 --lossless --output-depth " << depth;
        }
    }
    if (!x265) GTEST_SKIP() << "x265 is not installed (apt-get install x265); ffmpeg was checked";
}

// --chroma 422 into x265 --lossless at the source's depth and 4:2:2: decoded,
// every sample of the source comes back.
TEST_F(DeepOutput, X265GivesThe422SourceBack) {
    if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
    if (!have("x265")) GTEST_SKIP() << "x265 is not installed (apt-get install x265)";
    for (const int depth : {10, 8}) {
        SCOPED_TRACE(std::to_string(depth) + "-bit source");
        const Clip clip = random_clip(depth, static_cast<uint32_t>(depth) + 4220, true);
        write_file(dir_ / "read.y4m",
                   served_and_read(clip, "--depth 10 --chroma 422", WIDTH * HEIGHT * 2 * 2));
        run_tool({"x265", "--log-level", "error", "--input", dir_ / "read.y4m", "--lossless",
                  "--output-depth", std::to_string(depth), "-o", dir_ / "out.hevc"});
        run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir_ / "out.hevc", "-pix_fmt",
                  depth == 10 ? "yuv422p10le" : "yuv422p", "-f", "rawvideo", dir_ / "x265.raw"});
        EXPECT_TRUE(raw_samples(dir_ / "x265.raw", depth) == clip.samples)
            << "x265 --lossless --output-depth " << depth << " of C422p10";
    }
}

}  // namespace
