// `vesk read` as a user meets it: one line on standard error and a non-zero
// exit for every failure, the failing frame named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "process_support.h"
#include "terminal.h"

using test_support::Terminal;

namespace {

struct UsageCase {
    std::vector<std::string> args;
    const char* expected;  // part of the one error line
};

TEST(ReadCommand, BadUsageIsOneLineAndExitTwo) {
    ScratchDirectory dir;
    const UsageCase cases[] = {
        {{}, "no input file"},
        {{"--format", "bogus", "x.avu"}, "unknown format 'bogus'"},
        {{"--order", "sideways", "x.avu"}, "bad order 'sideways'"},
        {{"--range", "9:3", "x.avu"}, "bad range '9:3'"},
        {{"--range", "x", "x.avu"}, "bad range 'x'"},
        {{"--bogus", "x.avu"}, "unknown option '--bogus'"},
        {{"a.avu", "b.avu"}, "more than one input 'b.avu'"},
        {{"--through-plugin", "--format", "yv12", "x.avu"}, "no client plug-in reads yv12"},
        // Options that would change nothing are refused with the reason.
        {{"--matrix", "bt709", "x.avu"},
         "--matrix does not apply to yuy2: it arrives as Y, Cb, Cr in the source's own matrix"},
        {{"--format", "yc48", "--matrix", "bt601", "x.avu"}, "--matrix does not apply to yc48"},
        {{"--matrix", "bt709", "--format", "yv12", "x.avu"}, "--matrix does not apply to yv12"},
        {{"--depth", "10", "x.avu"}, "--depth does not apply to yuy2, whose samples have 8 bits"},
        {{"--format", "rgb24", "--depth", "16", "x.avu"}, "--depth does not apply to rgb24"},
        {{"--format", "yc48", "--raw", "--depth", "12", "x.avu"},
         "--depth does not apply to --raw"},
        {{"--chroma", "422", "x.avu"}, "--chroma does not apply to yuy2"},
        {{"--format", "yc48", "--raw", "--chroma", "422", "x.avu"},
         "--chroma does not apply to --raw"},
        {{"--format", "yc48", "--chroma", "420", "x.avu"}, "bad chroma '420'"},
        {{"--format", "yc48", "--depth", "8", "x.avu"}, "bad depth '8'"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> argv = {VESK_TOOL_PATH, "read"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string err = dir / "err.txt";
        EXPECT_EQ(run_program(argv, ms(30), "/dev/null", err), 2) << c.expected;
        const std::vector<std::string> lines = lines_of(read_file(err));
        ASSERT_EQ(lines.size(), 1u) << c.expected;
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    }
}

TEST(ReadCommand, NoServingRunIsOneLineAndExitOne) {
    ScratchDirectory dir;
    const std::string err = dir / "err.txt";
    for (const char* format : {"yuy2", "yv12"}) {
        EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--format", format, unique_avu_file(dir)},
                              ms(30), "/dev/null", err),
                  1);
        const std::vector<std::string> lines = lines_of(read_file(err));
        ASSERT_EQ(lines.size(), 1u) << format;
        EXPECT_NE(lines[0].find("cannot open"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("no serving run under that name"), std::string::npos) << lines[0];
    }
}

// A refused connect names the rule the clip breaks; the server keeps waiting
// for a client it can serve.
struct RefusalCase {
    const char* format;
    int width;
    int height;
    const char* expected;  // the whole reason, after the path
};

TEST(ReadCommand, ARefusedFormatSaysWhichRuleFailed) {
    const RefusalCase cases[] = {
        {"yuy2", 63, 32, "YUY2 needs an even width; this clip is 63 pixels wide"},
        {"yv12", 63, 32, "YV12 needs an even width; this clip is 63 pixels wide"},
        {"yv12-interlaced", 64, 31,
         "YV12-INTERLACED needs an even height; this clip is 31 pixels high"},
    };
    for (const RefusalCase& c : cases) {
        ScratchDirectory dir;
        const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
        ServeRun server(avu, c.width, c.height, 10, 1);
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--raw", "--quiet", "--format", c.format,
                               "-o", dir / "out.raw", avu},
                              ms(60), "", err),
                  1);
        const std::vector<std::string> lines = lines_of(read_file(err));
        ASSERT_EQ(lines.size(), 1u) << read_file(err);
        EXPECT_EQ(lines[0], "vesk read: the server refused " + avu + ": " + c.expected);
        // Still serving: a client of a format the clip allows is taken.
        EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--raw", "--quiet", "--format", "yc48", "-o",
                               dir / "out.raw", avu},
                              ms(60), "", err),
                  0)
            << read_file(err);
    }
}

// yuy2 and yc48 are read in their slots by the tool unless --through-plugin
// asks for the plug-in: with a plug-in directory that holds none, only the
// plug-in's way fails, and says it found no plug-in.
TEST(ReadCommand, OnlyThroughPluginLoadsTheClientPlugin) {
    for (const char* format : {"yuy2", "yc48"}) {
        for (const bool through_plugin : {false, true}) {
            SCOPED_TRACE(std::string(format) + (through_plugin ? " through the plug-in" : ""));
            ScratchDirectory dir;
            const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
            const std::string empty = dir / "no-plugins";
            std::filesystem::create_directory(empty);
            ServeRun server(avu, 64, 32, 3, 2);
            ASSERT_TRUE(server.ready());
            std::vector<std::string> read = {
                VESK_TOOL_PATH, "read", "--raw", "--quiet",       "--format", format,
                "--plugins",    empty,  "-o",    dir / "out.raw", avu};
            if (through_plugin) read.insert(read.begin() + 2, "--through-plugin");
            const int status = run_program(read, ms(60), "", err);
            if (!through_plugin) {
                EXPECT_EQ(status, 0) << read_file(err);
                EXPECT_EQ(read_file(dir / "out.raw").size(),
                          3u * 64 * 32 * (format == std::string("yuy2") ? 2 : 6));
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_NE(read_file(err).find("vesk_cli_" + std::string(format) + ".aui"),
                          std::string::npos)
                    << read_file(err);
                // The failed reader never connected: an in-slot read ends the run.
                EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--raw", "--quiet", "--format",
                                       format, "-o", dir / "out.raw", avu},
                                      ms(60), "", err),
                          0)
                    << read_file(err);
            }
            EXPECT_EQ(server.finish(20), 0);
        }
    }
}

// The window endpoints' directory depends on the user alone: a server started
// from a desktop session and a reader from cron or ssh (each with its own
// XDG_RUNTIME_DIR, or none) still meet.
TEST(ReadCommand, ServerAndReaderWithDifferentRuntimeDirectoriesExchangeFrames) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before != nullptr ? before : "";
    for (const bool server_has_one : {true, false}) {
        ScratchDirectory dir, server_runtime, reader_runtime;
        const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
        if (server_has_one)
            setenv("XDG_RUNTIME_DIR", server_runtime.path().c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        ServeRun server(avu, 64, 32, 12, 2);
        setenv("XDG_RUNTIME_DIR", reader_runtime.path().c_str(), 1);
        const int status =
            run_program({VESK_TOOL_PATH, "read", "--raw", "--quiet", "-o", dir / "out.raw", avu},
                        ms(60), "", err);
        if (before != nullptr)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(status, 0) << server_has_one << ": " << read_file(err);
        EXPECT_EQ(read_file(dir / "out.raw").size(), 64u * 2 * 32 * 12) << server_has_one;
        EXPECT_EQ(server.finish(20), 0) << server_has_one;
    }
}

TEST(ReadCommand, AFailedReadNamesTheFrame) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    ServeRun server(avu, 64, 32, 20, 1, {}, {"VESK_HELPER_FAIL_FRAME=5"});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--raw", "--quiet", "-o", dir / "out.raw", avu},
                          ms(60), "", err),
              1);
    // The host's failure ends the run, possibly while reading ahead of the
    // client: the read that fails is frame 5 or one before it.
    const std::vector<std::string> lines = lines_of(read_file(err));
    ASSERT_EQ(lines.size(), 1u) << read_file(err);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[0], match,
                                  std::regex("^vesk read: frame ([0-9]+) could not be read")))
        << lines[0];
    EXPECT_LE(std::stoi(match[1]), 5);
    // The failure ended the export by itself (func_output answers TRUE in every case).
    EXPECT_EQ(server.finish(20), 0);
}

TEST(ReadCommand, AKilledServerEndsTheReadAtOnceWithOneLine) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    ServeRun server(avu, 64, 32, 20, 1, {}, {"VESK_HELPER_STALL_FRAME=5"});
    ASSERT_TRUE(server.ready());
    ChildProcess reader;
    reader.output_file = "/dev/null";
    reader.error_file = err;
    ASSERT_TRUE(
        reader.start({VESK_TOOL_PATH, "read", "--raw", "--quiet", "-o", dir / "out.raw", avu}));
    ASSERT_TRUE(wait_for_file(avu + ".stalled", 20, &server.process()));
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(server.kill_now(), 128 + 9);
    EXPECT_EQ(reader.wait_exit(ms(30)), 1) << read_file(err);
    // Within a second on an idle machine; the bound only has to stay clear of
    // the 10 s a request may wait for a live server.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(),
              5.0);
    const std::vector<std::string> lines = lines_of(read_file(err));
    ASSERT_EQ(lines.size(), 1u) << read_file(err);
    EXPECT_TRUE(
        std::regex_search(lines[0], std::regex("^vesk read: frame [0-9]+ could not be read")))
        << lines[0];
}

// Every way frames are written (raw, copied out of the slot or by a
// plug-in; YUV4MPEG2 mapped on the writer's own threads from a plug-in's
// copy; mapped in the slot) ends on an output that takes no more with one
// line and exit 1, whether the output is full or a pipe its reader has
// closed, and the serving run hears the disconnect.
TEST(ReadCommand, AnOutputThatTakesNoMoreEndsTheReadWithOneLine) {
    struct WriteCase {
        const char* label;
        std::vector<std::string> format;
        int width = 64;  // 1280 x 720 frames are lent to a pipe, smaller ones copied
        int height = 32;
    };
    const WriteCase cases[] = {
        {"raw", {"--raw", "--format", "yuy2"}},
        {"raw through the plug-in", {"--raw", "--format", "yc48", "--through-plugin"}},
        {"mapped by the writer", {"--format", "yuy2", "--through-plugin"}},
        {"mapped in the slot", {"--format", "rgb24"}},
        {"yuy2 mapped in the slot", {"--format", "yuy2"}},
        {"raw, lent", {"--raw", "--format", "yuy2", "--lend"}, 1280, 720},
        {"mapped in the slot, lent", {"--format", "yv12", "--lend"}, 1280, 720},
        {"mapped by the writer, lent",
         {"--format", "yc48", "--through-plugin", "--lend"},
         1280,
         720},
    };
    for (const WriteCase& c : cases) {
        for (const bool closed_pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (closed_pipe ? ", closed pipe" : ", full device"));
            ScratchDirectory dir;
            const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
            // More frames than the 1 MiB pipe holds, so the closed pipe is met.
            ServeRun server(avu, c.width, c.height, c.width > 64 ? 20 : 400, 2);
            ASSERT_TRUE(server.ready());
            std::vector<std::string> read = {VESK_TOOL_PATH, "read", "--quiet"};
            read.insert(read.end(), c.format.begin(), c.format.end());
            int status;
            if (!closed_pipe) {
                read.insert(read.end(), {"-o", "/dev/full", avu});
                status = run_program(read, ms(60), "", err);
            } else {
                // The reader takes one frame's worth and goes; the shell
                // keeps the tool's exit status.
                std::string command = "{";
                for (const std::string& arg : read) command += " '" + arg + "'";
                command += " -o - '" + avu + "' 2>'" + err + "'; echo $? >'" + (dir / "status") +
                           "'; } | head -c 4096 >/dev/null";
                ASSERT_EQ(run_program({"/bin/sh", "-c", command}, ms(60), "", dir / "sh.txt"), 0)
                    << read_file(dir / "sh.txt");
                status = std::stoi(read_file(dir / "status"));
            }
            EXPECT_EQ(status, 1);
            const std::vector<std::string> lines = lines_of(read_file(err));
            ASSERT_EQ(lines.size(), 1u) << read_file(err);
            EXPECT_TRUE(
                std::regex_search(lines[0], std::regex("^vesk read: cannot write the output")))
                << lines[0];
            EXPECT_EQ(server.finish(20), 0);
        }
    }
}

TEST(ReadCommand, StatsReportFramesSecondsAndRate) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    ServeRun server(avu, 64, 32, 12, 2);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(run_program({VESK_TOOL_PATH, "read", "--quiet", "--stats", "--range", "2:7", "-o",
                           dir / "out.y4m", avu},
                          ms(60), "", err),
              0)
        << read_file(err);
    EXPECT_TRUE(std::regex_search(
        read_file(err), std::regex("frames: 6, seconds: [0-9.]+, frames per second: [0-9.]+")))
        << read_file(err);
    const std::string y4m = read_file(dir / "out.y4m");
    const std::string header = "YUV4MPEG2 W64 H32 F30:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n";
    EXPECT_EQ(y4m.rfind(header, 0), 0u);
    EXPECT_EQ(y4m.size(), header.size() + 6 * (6 + 64 * 32 * 2));
}

// Frames piped into an encoder leave the terminal to the encoder's own status
// line, unless --progress asks for vesk's; frames written to a file keep the
// line on the terminal.
TEST(ReadCommand, ProgressStaysOffATerminalWhileTheFramesGoIntoAPipe) {
    const struct {
        const char* label;
        bool into_pipe;
        const char* option;  // null: none
        bool shown;
    } cases[] = {
        {"pipe", true, nullptr, false},
        {"pipe, --progress", true, "--progress", true},
        {"file", false, nullptr, true},
        {"file, --quiet", false, "--quiet", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory dir;
        const std::string avu = unique_avu_file(dir);
        ServeRun server(avu, 64, 32, 10, 2);
        ASSERT_TRUE(server.ready());
        Terminal terminal;
        ASSERT_FALSE(terminal.device().empty());
        ChildProcess reader;
        reader.error_file = terminal.device();
        if (!c.into_pipe) reader.output_file = dir / "out.y4m";
        std::vector<std::string> argv = {VESK_TOOL_PATH, "read", "-o", "-", avu};
        if (c.option != nullptr) argv.insert(argv.begin() + 2, c.option);
        ASSERT_TRUE(reader.start(argv));
        reader.close_input();
        size_t bytes = 0;
        if (c.into_pipe) {
            for (std::string line; reader.read_line(line, ms(60));) bytes += line.size() + 1;
        }
        EXPECT_EQ(reader.wait_exit(ms(60)), 0) << terminal.drain();
        if (c.into_pipe) {
            EXPECT_GT(bytes, size_t{64 * 32 * 2 * 10});
        }
        const std::string seen = terminal.drain();
        if (c.shown) {
            EXPECT_NE(seen.find("Frame: 10/10"), std::string::npos) << seen;
        } else {
            EXPECT_EQ(seen.find("Frame:"), std::string::npos) << seen;
        }
    }
}

// The matrix no YUV4MPEG2 tag carries is told to the user as the encoders'
// own flags, on a terminal or with --stats, and only when it is not BT.601.
TEST(ReadCommand, ABt709ReadTellsTheEncoderFlags) {
    const struct {
        const char* label;
        std::vector<std::string> options;
        bool terminal;
        bool told;
    } cases[] = {
        {"rgb24 bt709, --stats",
         {"--format", "rgb24", "--matrix", "bt709", "--stats"},
         false,
         true},
        {"rgb24 bt709, terminal", {"--format", "rgb24-flipped", "--matrix", "bt709"}, true, true},
        {"rgb24 bt709, neither", {"--format", "rgb24", "--matrix", "bt709"}, false, false},
        {"rgb24 bt601, --stats",
         {"--format", "rgb24", "--matrix", "bt601", "--stats"},
         false,
         false},
        {"yuy2, terminal", {}, true, false},
    };
    const std::string flags = "pass x264 --colormatrix bt709, or ffmpeg -colorspace bt709";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDirectory dir;
        const std::string avu = unique_avu_file(dir);
        ServeRun server(avu, 64, 32, 3, 2);
        ASSERT_TRUE(server.ready());
        Terminal terminal;
        ASSERT_FALSE(terminal.device().empty());
        ChildProcess reader;
        reader.error_file = c.terminal ? terminal.device() : std::string(dir / "err.txt");
        std::vector<std::string> argv = {VESK_TOOL_PATH, "read", "--quiet", "-o", dir / "out.y4m"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(avu);
        ASSERT_TRUE(reader.start(argv));
        reader.close_input();
        ASSERT_EQ(reader.wait_exit(ms(60)), 0) << terminal.drain();
        const std::string seen = c.terminal ? terminal.drain() : read_file(dir / "err.txt");
        if (c.told) {
            EXPECT_NE(seen.find("vesk read: the frames are BT.709"), std::string::npos) << seen;
            EXPECT_NE(seen.find(flags), std::string::npos) << seen;
        } else {
            EXPECT_EQ(seen.find("colormatrix"), std::string::npos) << seen;
        }
    }
}

}  // namespace
