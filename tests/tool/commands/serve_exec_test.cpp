// `vesk serve --input ... --exec ... --workdir ...` as a user runs it: the
// tool serves a YUV4MPEG2 clip and launches `vesk read`, which writes the
// frames it reads back into a file in the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "child_process.h"
#include "tool/input/y4m_source.h"
#include "scratch_files.h"

namespace host_test {

using namespace test_support;

namespace {

struct ToolRun {
    int exit_code = -1;  // -1: did not end in time (128 + N: ended by signal N)
    std::string error_output;
};

// Runs the tool with `args`, standard input from `input_path` (or a pipe fed
// with `input_bytes` when the path is empty), in `working_directory` (empty:
// ours), bounded to 60 s.
ToolRun run_vesk(const std::vector<std::string>& args, const ScratchDirectory& scratch,
                 const std::string& input_path, const std::string& input_bytes = "",
                 const std::string& working_directory = "") {
    std::vector<std::string> argv = {VESK_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool;
    tool.working_directory = working_directory;
    tool.input_file = input_path;
    tool.output_file = "/dev/null";
    tool.error_file = scratch / "stderr.txt";
    ToolRun run;
    if (!tool.start(argv, {std::string("VESK_CONFIG_DIR=").append(scratch / "config")})) return run;
    if (input_path.empty()) {
        tool.write_all(input_bytes);
        tool.close_input();
    }
    run.exit_code = tool.wait_exit(60 * 1000);
    run.error_output = tool.error_output();
    return run;
}

std::string random_422_clip(int width, int height, int frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out =
        "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F24:1 Ip C422\n";
    for (int i = 0; i < frames; ++i) {
        out += "FRAME\n";
        for (int b = 0; b < width * height * 2; ++b) out.push_back(static_cast<char>(random()));
    }
    return out;
}

// Waits until the reader's file holds the clip's frames and compares them.
void expect_same_frames(const std::string& input_path, const std::string& output_path) {
    std::string error;
    auto input = open_y4m_source(input_path, error);
    ASSERT_NE(input, nullptr) << error;
    std::unique_ptr<FrameSource> output;
    // The reader runs on its own and may still be writing when the server ends.
    const bool complete = wait_until([&] {
        output = open_y4m_source(output_path, error);
        return output != nullptr && output->frame_count() == input->frame_count();
    });
    ASSERT_TRUE(complete) << error;
    ASSERT_EQ(output->width(), input->width());
    ASSERT_EQ(output->height(), input->height());
    const size_t size = static_cast<size_t>(input->width()) * input->height() * 2;
    for (int frame = 0; frame < input->frame_count(); ++frame) {
        const uint8_t* want = input->frame(frame, HostLayout::YUY2);
        const uint8_t* got = output->frame(frame, HostLayout::YUY2);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(std::memcmp(want, got, size), 0) << "frame " << frame;
    }
}

// Sections are named by the .avu file's name alone, so each test takes a name
// no other test (or a reader still closing) holds.
std::string avu_path(const ScratchDirectory& scratch) {
    const std::string directory = scratch.path();
    return scratch /
           std::string("clip-").append(directory.substr(directory.rfind('-') + 1)).append(".avu");
}

std::vector<std::string> serve_args(const ScratchDirectory& scratch, const std::string& input) {
    const std::string command =
        std::string("\"") + VESK_TOOL + "\" read --format yuy2 --quiet -o copy.y4m \"%F\"";
    return {"serve",     "--quiet",      "--input",        input, "--exec", command,
            "--workdir", scratch.path(), avu_path(scratch)};
}

TEST(ServeExec, FileIsServedToTheLaunchedReaderUnchanged) {
    ScratchDirectory scratch;
    write_file(scratch / "in.y4m", random_422_clip(64, 48, 5, 1));
    const ToolRun run = run_vesk(serve_args(scratch, scratch / "in.y4m"), scratch, "/dev/null");
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    expect_same_frames(scratch / "in.y4m", scratch / "copy.y4m");
    EXPECT_FALSE(file_exists(avu_path(scratch)));
}

TEST(ServeExec, PipedStandardInputIsServedUnchanged) {
    ScratchDirectory scratch;
    const std::string clip = random_422_clip(32, 16, 7, 2);
    write_file(scratch / "in.y4m", clip);
    const ToolRun run = run_vesk(serve_args(scratch, "-"), scratch, "", clip);
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    expect_same_frames(scratch / "in.y4m", scratch / "copy.y4m");
}

// With --frames the clip is published once the stream header is read: the
// marker file appears while no frame has been written yet, and the frames
// written afterwards reach the reader unchanged.
TEST(ServeExec, AStreamWithAFrameCountIsServedBeforeItsFramesArrive) {
    ScratchDirectory scratch;
    const std::string clip = random_422_clip(32, 16, 7, 4);
    write_file(scratch / "in.y4m", clip);
    std::vector<std::string> argv = {VESK_TOOL};
    for (const std::string& arg : serve_args(scratch, "-")) argv.push_back(arg);
    argv.insert(argv.begin() + 2, {"--frames", "7"});
    ChildProcess tool;
    tool.output_file = "/dev/null";
    tool.error_file = scratch / "stderr.txt";
    ASSERT_TRUE(tool.start(argv, {std::string("VESK_CONFIG_DIR=").append(scratch / "config")}));
    const size_t header_end = clip.find('\n') + 1;
    ASSERT_TRUE(tool.write_all(clip.substr(0, header_end)));
    const bool published = wait_until([&] { return file_exists(avu_path(scratch)); });
    ASSERT_TRUE(tool.write_all(clip.substr(header_end)));
    tool.close_input();
    EXPECT_EQ(tool.wait_exit(60 * 1000), 0) << tool.error_output();
    EXPECT_TRUE(published) << "no marker while the frames had not come: " << tool.error_output();
    expect_same_frames(scratch / "in.y4m", scratch / "copy.y4m");
}

// A stream that ends before the count it was given fails at the frame it
// lacks, with a line that says so, after serving the frames it had.
TEST(ServeExec, AStreamShorterThanItsFrameCountFailsAtTheMissingFrame) {
    ScratchDirectory scratch;
    const std::string clip = random_422_clip(16, 8, 3, 5);
    std::vector<std::string> args = serve_args(scratch, "-");
    args.insert(args.begin() + 1, {"--frames", "5"});
    const ToolRun run = run_vesk(args, scratch, "", clip);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.error_output.find("standard input: frame 3: the stream ended after 3 frames, 5 "
                                    "were announced"),
              std::string::npos)
        << run.error_output;
    EXPECT_FALSE(file_exists(avu_path(scratch)));
}

// A 4:2:0 clip whose luma samples are base x 4 + (x mod 4): the two low bits
// vary where an 8-bit copy has none. `bits` 10 writes the samples, 8 their
// rounded 8-bit values.
std::string low_bits_clip(int width, int height, int frames, int bits, uint32_t seed,
                          std::vector<uint16_t>& luma10) {
    std::mt19937 random(seed);
    std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                      " F25:1 Ip C420" + (bits == 10 ? "p10" : "") + "\n";
    const auto put = [&](uint16_t sample10) {
        if (bits == 10) {
            out.push_back(static_cast<char>(sample10 & 0xFF));
            out.push_back(static_cast<char>(sample10 >> 8));
        } else {
            out.push_back(static_cast<char>(std::min((sample10 + 2) >> 2, 255)));
        }
    };
    luma10.clear();
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    for (int f = 0; f < frames; ++f) {
        out += "FRAME\n";
        for (int i = 0; i < width * height; ++i) {
            const uint16_t sample = static_cast<uint16_t>((16 + random() % 220) * 4 + i % 4);
            luma10.push_back(sample);
            put(sample);
        }
        for (int i = 0; i < 2 * chroma; ++i) put(static_cast<uint16_t>(64 + random() % 897));
    }
    return out;
}

// Luma PSNR of a 16-bit 4:4:4 YUV4MPEG2 stream against 10-bit samples scaled
// to 16 bits; -1 when the stream is not what was expected.
double luma_psnr(const std::string& y4m, const std::vector<uint16_t>& luma10, int width,
                 int height) {
    size_t at = y4m.find('\n');
    if (at == std::string::npos || y4m.find("C444p16") > at) return -1;
    const size_t pixels = static_cast<size_t>(width) * height;
    double squares = 0;
    for (size_t frame = 0; frame * pixels < luma10.size(); ++frame) {
        at = y4m.find("FRAME\n", at) + 6;
        if (at < 6 || at + 6 * pixels > y4m.size()) return -1;
        for (size_t i = 0; i < pixels; ++i) {
            const int got = static_cast<uint8_t>(y4m[at + 2 * i]) |
                            static_cast<uint8_t>(y4m[at + 2 * i + 1]) << 8;
            const double error = got - luma10[frame * pixels + i] * 64.0;
            squares += error * error;
        }
        at += 6 * pixels;
    }
    return 10 * std::log10(65535.0 * 65535.0 * static_cast<double>(luma10.size()) / squares);
}

// A 10-bit clip read back as YC48 keeps its ten bits; its 8-bit copy cannot.
TEST(ServeExec, ATenBitClipReadBackAsYc48KeepsItsPrecision) {
    double psnr[2] = {0, 0};
    for (const int bits : {10, 8}) {
        ScratchDirectory scratch;
        std::vector<uint16_t> luma10;
        write_file(scratch / "in.y4m", low_bits_clip(64, 48, 3, bits, 6, luma10));
        std::vector<std::string> args = serve_args(scratch, scratch / "in.y4m");
        args[5] =
            std::string("\"") + VESK_TOOL + "\" read --format yc48 --quiet -o copy.y4m \"%F\"";
        const ToolRun run = run_vesk(args, scratch, "/dev/null");
        ASSERT_EQ(run.exit_code, 0) << run.error_output;
        std::string copy;
        ASSERT_TRUE(wait_until([&] {
            copy = read_file(scratch / "copy.y4m");
            return copy.size() >= 3 * (6 + 64 * 48 * 6u);
        }));
        psnr[bits == 10 ? 0 : 1] = luma_psnr(copy, luma10, 64, 48);
    }
    EXPECT_GE(psnr[0], 70.0) << "10 bits in";
    EXPECT_GT(psnr[1], 0.0) << "8 bits in";
    EXPECT_LT(psnr[1], 65.0) << "8 bits in";
}

// Text from the input comes back with its control characters escaped: a
// header written with CR LF line ends (or a planted escape sequence) must
// not move the terminal's cursor or end the line.
TEST(ServeExec, MalformedInputEndsWithOneClearLine) {
    struct MalformedCase {
        const char* header;
        const char* tag;  // as the line shows it
    };
    const MalformedCase cases[] = {
        {"YUV4MPEG2 W4 H2 F25:1 C411\n", "C411"},
        {"YUV4MPEG2 W4 H2 F25:1 C420\r\n", "C420\\r"},
        {"YUV4MPEG2 W4 H2 F25:1 C4\x1b[2J\n", "C4\\x1b[2J"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.tag);
        ScratchDirectory scratch;
        write_file(scratch / "bad.y4m", std::string(c.header) + "FRAME\n");
        const ToolRun run = run_vesk({"serve", "--input", scratch / "bad.y4m", avu_path(scratch)},
                                     scratch, "/dev/null");
        EXPECT_EQ(run.exit_code, 1);
        const std::string expected =
            std::string("vesk serve: ")
                .append(scratch / "bad.y4m")
                .append(": unsupported chroma '")
                .append(c.tag)
                .append("' (only C420, C422 and C444, of 8 bits or with p10, p12 or p16)\n");
        EXPECT_EQ(run.error_output, expected);
        EXPECT_FALSE(file_exists(avu_path(scratch)));
    }
}

TEST(ServeExec, EmptyCommandIsReportedAndNothingIsServed) {
    ScratchDirectory scratch;
    write_file(scratch / "in.y4m", random_422_clip(8, 4, 1, 3));
    const ToolRun run = run_vesk(
        {"serve", "--quiet", "--input", scratch / "in.y4m", "--exec", "", avu_path(scratch)},
        scratch, "/dev/null");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.error_output.find("コマンドラインが空です"), std::string::npos)
        << run.error_output;
    EXPECT_FALSE(file_exists(avu_path(scratch)));
}

// A marker name the command's placeholders cannot carry as it is: the
// export ends as for a command that cannot start, with the reason named.
struct UncarriedName {
    const char* label;
    std::string prefix;  // of the file name, before the test's own part
    std::string reason;
};

void PrintTo(const UncarriedName& c, std::ostream* out) {
    *out << c.label;
}

class ServeExecRefusal : public testing::TestWithParam<UncarriedName> {};

TEST_P(ServeExecRefusal, EndsTheExportAsAFailedStart) {
    const UncarriedName& c = GetParam();
    ScratchDirectory scratch;
    write_file(scratch / "in.y4m", random_422_clip(8, 4, 1, 4));
    const std::string reader =
        std::string("\"") + VESK_TOOL + "\" read --format yuy2 --quiet -o copy.y4m \"%F\"";
    // The plug-in's box in English, its own words kept after each part.
    const std::string caption =
        "vesk serve: the command could not be started (コマンドが実行できませんでした): ";

    // What any failed start does: the program is missing.
    const ToolRun missing = run_vesk(
        {"serve", "--quiet", "--input", scratch / "in.y4m", "--exec",
         "vesk-no-such-program-7c1e \"%F\"", "--workdir", scratch.path(), avu_path(scratch)},
        scratch, "/dev/null");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.error_output.rfind(caption, 0), 0u) << missing.error_output;
    EXPECT_FALSE(file_exists(avu_path(scratch)));

    const std::string directory = scratch.path();
    const std::string avu =
        scratch /
        std::string(c.prefix).append(directory.substr(directory.rfind('-') + 1)).append(".avu");
    const ToolRun refused = run_vesk({"serve", "--quiet", "--input", scratch / "in.y4m", "--exec",
                                      reader, "--workdir", scratch.path(), avu},
                                     scratch, "/dev/null");
    EXPECT_EQ(refused.exit_code, missing.exit_code);
    EXPECT_EQ(refused.error_output, caption + c.reason + "\n");
    EXPECT_FALSE(file_exists(avu));
    EXPECT_FALSE(file_exists(scratch / "copy.y4m")) << "a reader was started";
}

INSTANTIATE_TEST_SUITE_P(Names, ServeExecRefusal,
                         testing::Values(UncarriedName{
                             "name_of_200", std::string(190, 'n') + "-",
                             "the output file's name is too long for the "
                             "command: 127 bytes at most, without the extension "
                             "(出力ファイルの名前が長すぎます（拡張子を除いて 127 "
                             "バイトまで）)"}));

// A '"' in the marker's path would end the quoted path the command is
// handed: the tool refuses it in its own words before the plug-in is asked,
// and serves nothing. Without a command taking the path, the name is served.
TEST(ServeExec, AQuoteInThePathIsRefusedByTheToolBeforeTheExport) {
    ScratchDirectory scratch;
    write_file(scratch / "in.y4m", random_422_clip(8, 4, 1, 4));
    const std::string reader =
        std::string("\"") + VESK_TOOL + "\" read --format yuy2 --quiet -o copy.y4m \"%F\"";
    const std::string directory = scratch.path();
    const std::string avu = scratch / std::string("x\" --evil \"y-")
                                          .append(directory.substr(directory.rfind('-') + 1))
                                          .append(".avu");
    const ToolRun refused = run_vesk({"serve", "--quiet", "--input", scratch / "in.y4m", "--exec",
                                      reader, "--workdir", scratch.path(), avu},
                                     scratch, "/dev/null");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.error_output,
              "vesk serve: " + avu +
                  " holds a double quote (\"), which cannot be handed to the command: it would "
                  "end the quoted path early; choose a name without one\n");
    EXPECT_FALSE(file_exists(avu));
    EXPECT_FALSE(file_exists(scratch / "copy.y4m")) << "a reader was started";

    // No command: nothing hands the path over, and the clip is served (and
    // read here through a plain `vesk read`, by the file's own name).
    ChildProcess serve;
    serve.error_file = scratch / "serve.txt";
    ASSERT_TRUE(serve.start({VESK_TOOL, "serve", "--quiet", "--input", scratch / "in.y4m", avu},
                            {std::string("VESK_CONFIG_DIR=").append(scratch / "config")}));
    ASSERT_TRUE(wait_until([&] { return file_exists(avu); })) << serve.error_output();
    const ToolRun read =
        run_vesk({"read", "--quiet", "-o", scratch / "served.y4m", avu}, scratch, "/dev/null");
    EXPECT_EQ(read.exit_code, 0) << read.error_output;
    EXPECT_EQ(serve.wait_exit(60 * 1000), 0) << serve.error_output();
    EXPECT_FALSE(file_exists(avu));
}

// Without --workdir the command runs in the serve's own directory, and %W
// names that directory: the reader started here writes its copy there.
TEST(ServeExec, PercentWIsTheDirectoryTheCommandRunsInWithoutWorkdir) {
    ScratchDirectory scratch;
    ScratchDirectory elsewhere;
    write_file(scratch / "in.y4m", random_422_clip(16, 8, 3, 6));
    const std::string command =
        std::string("\"") + VESK_TOOL + "\" read --format yuy2 --quiet -o \"%W/copy.y4m\" \"%F\"";
    const ToolRun run = run_vesk(
        {"serve", "--quiet", "--input", scratch / "in.y4m", "--exec", command, avu_path(scratch)},
        scratch, "/dev/null", "", elsewhere.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    expect_same_frames(scratch / "in.y4m", elsewhere / "copy.y4m");
}

// A YUV4MPEG2 error shows the input's bytes it quotes as visible escapes:
// a terminal is never handed a carriage return or an escape sequence.
TEST(ServeExec, InputBytesInAnErrorAreEscaped) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"YUV4MPEG2 W4\x1b[2J H2 F25:1\n", "bad width 'W4\\x1b[2J'"},
        {"YUV4MPEG2 W4 H2 F25:1\r\n", "bad frame rate 'F25:1\\r'"},
        {"YUV4MPEG2 W4 H2 F25:1 C4\xe3\x81\x82\n", "unsupported chroma 'C4\\xe3\\x81\\x82'"},
        {"YUV4MPEG2 W4 H2 F25:1 C422\nFR\x07\\AME\n", "found 'FR\\x07\\\\AME'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ScratchDirectory scratch;
        const ToolRun run =
            run_vesk({"serve", "--quiet", "--input", "-", avu_path(scratch)}, scratch, "", c.bytes);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.error_output.find("standard input: "), std::string::npos) << run.error_output;
        EXPECT_NE(run.error_output.find(c.shown), std::string::npos) << run.error_output;
        for (size_t i = 0; i + 1 < run.error_output.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(run.error_output[i]);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "byte " << i << " of " << run.error_output;
        }
        EXPECT_FALSE(file_exists(avu_path(scratch)));
    }
}

TEST(ServeExec, OverlongTemplateIsRefusedByTheOptions) {
    ScratchDirectory scratch;
    const ToolRun run = run_vesk({"serve", "--exec", std::string(1024, 'x'), avu_path(scratch)},
                                 scratch, "/dev/null");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.error_output, "vesk serve: --exec takes at most 1023 bytes\n");
}

}  // namespace
}  // namespace host_test
