// `vesk config` tried as a new user would: the built tool and plug-in, a
// fresh configuration directory, the form on standard input, and the stored
// settings seen by `vesk config --show`, by the file, and by the next serve.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"

namespace {

using test_support::file_exists;
using test_support::read_file;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the tool with VESK_CONFIG_DIR set, feeds `input` to its standard
// input and waits at most `seconds` for it to end (then kills it).
ToolRun run_tool(const std::vector<std::string>& args, const std::string& config_dir,
                 const std::string& input = {}, int seconds = 60) {
    std::vector<std::string> argv{VESK_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output goes to a file of its own, away from the configuration
    // directory under test, and is read once the tool has ended.
    const test_support::ScratchDirectory streams;
    test_support::ChildProcess tool;
    tool.output_file = streams / "stdout";
    ToolRun run;
    if (!tool.start(argv, {"VESK_CONFIG_DIR=" + config_dir})) {
        ADD_FAILURE() << "the tool could not be started";
        return run;
    }
    if (!input.empty()) {
        EXPECT_TRUE(tool.write_all(input));
    }
    tool.close_input();
    const int status = tool.wait_exit(seconds * 1000);
    if (status < 0) {
        ADD_FAILURE() << "the tool did not end within " << seconds << " s";
    }
    // A tool ended by a signal has no exit code.
    run.exit_code = status >= 0 && status < 128 ? status : -1;
    run.out = read_file(streams / "stdout");
    run.err = tool.error_output();
    return run;
}

class VeskConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    ToolRun config(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> all{"config"};
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(all, dir_, input);
    }
    std::string show() {
        const ToolRun run = config({"--show"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }
    std::string settings_file() const { return dir_ + "/vesk_srv.settings"; }

    const test_support::ScratchDirectory scratch_;
    const std::string dir_ = scratch_.path();
};

// A command line that cannot be used: one line, exit 2, nothing stored.
TEST_F(VeskConfigTest, BadOptionsGiveOneLineAndExitCode2) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {{"extra"}, "vesk config: unexpected argument extra\n"},
        {{"--bogus", "1"}, "vesk config: unknown option --bogus (try vesk config --help)\n"},
        {{"--buffers"}, "vesk config: option --buffers needs a value\n"},
        {{"--show=1"}, "vesk config: option --show takes no value\n"},
        {{"--mmx", "maybe"}, "vesk config: --mmx takes on or off, not maybe\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = config(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.line;
        EXPECT_EQ(run.err, c.line);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(file_exists(settings_file()));
}

TEST_F(VeskConfigTest, ShowOnAFreshDirectoryGivesTheDefaults) {
    const std::string shown = show();
    EXPECT_NE(shown.find("buffers   6\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("mmx       on\n"), std::string::npos);
    EXPECT_NE(shown.find("sse2      on\n"), std::string::npos);
    EXPECT_NE(shown.find("run       off\n"), std::string::npos);
    EXPECT_FALSE(file_exists(settings_file())) << "showing stores nothing";
}

// The same stored block `vesk serve` reads: a file that cannot be used is
// warned about, the plug-in's defaults are shown, and the file is left alone.
TEST_F(VeskConfigTest, AStoredFileOfTheWrongSizeIsWarnedAboutAndTheDefaultsShown) {
    const std::string broken(1799, '\x07');
    test_support::write_file(settings_file(), broken);
    const ToolRun run = config({"--show"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("buffers   6\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("vesk config: warning: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("1799"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(read_file(settings_file()), broken);
}

TEST_F(VeskConfigTest, FormShowsTheCurrentSettings) {
    ASSERT_EQ(config({"--buffers", "9", "--workdir", "/w d", "--mmx", "off"}).exit_code, 0);
    const ToolRun run = config({}, "cancel\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Each caption in English, the dialog's own words kept after it.
    EXPECT_NE(run.out.find("== vesk_srv settings (vesk_srv の設定) =="), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("[ ] use MMX (MMXを使う)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[x] use SSE2, integer (SSE2（整数）を使う)"), std::string::npos);
    EXPECT_NE(run.out.find("[9]  (digits only)"), std::string::npos);
    EXPECT_NE(run.out.find("[/w d]  (accepts dropped files)"), std::string::npos);
    EXPECT_NE(run.out.find("--- running a command (プログラムの実行) ---"), std::string::npos);
    // Each box on one line with its caption, which comes first there and not
    // on a line of its own: the working directory and the command line are
    // told apart.
    const struct {
        const char* caption;
        const char* line;
    } boxes[] = {
        {"バッファサイズ（YC48相当）",
         "\n  5  buffers, in YC48-sized frames (バッファサイズ（YC48相当）): [9]  (digits only)\n"},
        {"作業ディレクトリ",
         "\n  8  working directory (作業ディレクトリ): [/w d]  (accepts dropped files)\n"},
        {"コマンドライン", "\n  9  command line (コマンドライン): []  (accepts dropped files)\n"},
    };
    for (const auto& box : boxes) {
        const size_t at = run.out.find(box.line);
        ASSERT_NE(at, std::string::npos) << box.line << run.out;
        EXPECT_EQ(run.out.find(box.caption), at + std::string(box.line).find(box.caption));
        EXPECT_EQ(run.out.find(std::string("      ") + box.caption + "\n"), std::string::npos);
    }
}

TEST_F(VeskConfigTest, AConfirmedChangeIsStored) {
    // 3 = the MMX check box, 5 = the buffer box, 6 = its arrows, 9 = the command box.
    const ToolRun run =
        config({}, "3\n5 12\n6 +2\n9 enc.exe -i \ndrop 9 /in/a.avs /in/b.avs\nok\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string shown = show();
    EXPECT_NE(shown.find("buffers   14\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("mmx       off\n"), std::string::npos);
    EXPECT_NE(shown.find("command   enc.exe -i /in/a.avs\n"), std::string::npos);
    const std::string block = read_file(settings_file());
    ASSERT_EQ(block.size(), 1800u);
    EXPECT_EQ(block[0], 14);
    EXPECT_EQ(block[6], 0);  // use_mmx
}

TEST_F(VeskConfigTest, ACancelledChangeIsNotStored) {
    const ToolRun run = config({}, "3\n5 12\ncancel\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(settings_file()));
    EXPECT_NE(show().find("buffers   6\n"), std::string::npos);
}

TEST_F(VeskConfigTest, EndOfInputIsACancel) {
    const ToolRun run = config({}, "5 20\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(file_exists(settings_file()));
}

TEST_F(VeskConfigTest, BadCountsKeepTheFormerOne) {
    ASSERT_EQ(config({"--buffers", "10"}).exit_code, 0);
    for (const char* bad : {"0", "33", "abc"}) {
        const ToolRun run = config({"--buffers", bad});
        EXPECT_EQ(run.exit_code, 1) << bad;
        EXPECT_NE(run.err.find("kept 10 buffers"), std::string::npos) << run.err;
    }
    const ToolRun leading_zeros = config({"--buffers", "007"});
    EXPECT_EQ(leading_zeros.exit_code, 0) << leading_zeros.err;
    EXPECT_NE(show().find("buffers   7\n"), std::string::npos);
    ASSERT_EQ(config({"--buffers", "10"}).exit_code, 0);
    const ToolRun typed = config({}, "5 40\nok\n");
    EXPECT_EQ(typed.exit_code, 0);
    EXPECT_NE(show().find("buffers   10\n"), std::string::npos);
}

TEST_F(VeskConfigTest, RunWithoutACommandShowsTheMessageAndStaysOff) {
    const ToolRun run = config({"--run", "on", "--command", "", "--workdir", "/typed"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("コマンドが設定されていません"), std::string::npos) << run.err;
    // In English first, the plug-in's own words after it.
    EXPECT_EQ(run.err.rfind("vesk config: Error: no command line is set: the command cannot run "
                            "without one (コマンドが設定されていません)\n",
                            0),
              0u)
        << run.err;
    const std::string shown = show();
    EXPECT_NE(shown.find("run       off\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("workdir   /typed\n"), std::string::npos) << shown;

    const ToolRun form = config({}, "7\nok\n");  // 7 = the command switch
    EXPECT_NE(form.err.find("コマンドが設定されていません"), std::string::npos) << form.err;
    EXPECT_NE(show().find("run       off\n"), std::string::npos);
}

TEST_F(VeskConfigTest, WrongOptionsAreRefused) {
    EXPECT_EQ(config({"--mmx", "maybe"}).exit_code, 2);
    EXPECT_EQ(config({"--frobnicate", "1"}).exit_code, 2);
    EXPECT_EQ(config({"--buffers"}).exit_code, 2);
    EXPECT_FALSE(file_exists(settings_file()));
}

// The next serve runs with what was stored: the command it starts is a
// client that reads the clip into the stored working directory.
TEST_F(VeskConfigTest, TheNextServeUsesTheStoredCommand) {
    const std::string command =
        std::string("\"") + VESK_TOOL + "\" read \"%F\" -o clip.y4m --quiet";
    const ToolRun stored = config({"--run", "on", "--workdir", dir_, "--command", command});
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    const ToolRun serve = run_tool(
        {"serve", "--size", "64x48", "--frames", "3", "--quiet", dir_ + "/clip.avu"}, dir_, {}, 90);
    EXPECT_EQ(serve.exit_code, 0) << serve.err;
    const std::string clip = read_file(dir_ + "/clip.y4m");
    EXPECT_EQ(clip.rfind("YUV4MPEG2", 0), 0u) << "the started client wrote nothing";
    size_t frames = 0;
    for (size_t at = clip.find("FRAME"); at != std::string::npos; at = clip.find("FRAME", at + 5))
        ++frames;
    EXPECT_EQ(frames, 3u);
}

}  // namespace
