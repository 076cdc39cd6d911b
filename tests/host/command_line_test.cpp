// The tool's command lines read one way: the walk over the arguments, the
// result of parsing, the progress line serve and read share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/section_layout.h"
#include "host/progress_line.h"
#include "host/read_options.h"
#include "host/serve_options.h"
#include "settings/server_settings.h"

namespace {

// argv for a parser: the command's word, then `args`.
class Arguments {
  public:
    // Owns copies of the words and hands out pointers into them. strings_ gets the command word
    // first and is then left alone, since pointers_ point into each string's own characters.
    Arguments(const char* command, std::vector<std::string> args) : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), command);
        for (std::string& s : strings_) pointers_.push_back(s.data());
    }
    // argc counts the command word, as a program's argv does.
    int argc() const { return static_cast<int>(pointers_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

ParseResult parse_read(std::vector<std::string> args, ReadOptions& options, std::string& error) {
    Arguments a("read", std::move(args));
    return parse_read_options(a.argc(), a.argv(), options, error);
}

ParseResult parse_serve(std::vector<std::string> args, ServeOptions& options, std::string& error) {
    Arguments a("serve", std::move(args));
    return parse_serve_options(a.argc(), a.argv(), options, error);
}

TEST(CommandLine, ValuesFollowOrComeAfterAnEqualsSign) {
    ReadOptions options;
    std::string error;
    // Both value forms on one line: --format=yv12 joined by an equals sign, and -o with out.y4m as
    // the next word; the word left over is the input.
    ASSERT_EQ(parse_read({"--format=yv12", "-o", "out.y4m", "in.avu"}, options, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(options.format, FORMAT_YV12);
    EXPECT_EQ(options.output, "out.y4m");
    EXPECT_EQ(options.input, "in.avu");
}

TEST(CommandLine, TwoDashesEndTheOptions) {
    ReadOptions options;
    std::string error;
    // After --, a word starting with dashes is a path, not an option.
    ASSERT_EQ(parse_read({"--", "--odd-name.avu"}, options, error), ParseResult::Run) << error;
    EXPECT_EQ(options.input, "--odd-name.avu");
    ServeOptions serve;
    // Options before -- still parse: --frames takes 3, and the word after -- becomes the output
    // path.
    ASSERT_EQ(parse_serve({"--frames", "3", "--", "-out.avu"}, serve, error), ParseResult::Run)
        << error;
    EXPECT_EQ(serve.output_path, "-out.avu");
    EXPECT_EQ(serve.frames, 3);
}

TEST(CommandLine, HelpNeedsNoPathButErrorsComeFirst) {
    ReadOptions read;
    std::string error;
    EXPECT_EQ(parse_read({"--help"}, read, error), ParseResult::Help);
    ServeOptions serve;
    EXPECT_EQ(parse_serve({"-h"}, serve, error), ParseResult::Help);
    // Help seen first does not win: the unknown option later on the line still makes the result
    // Error, and the message points to the command's own help.
    EXPECT_EQ(parse_serve({"--help", "--bogus"}, serve, error), ParseResult::Error);
    EXPECT_EQ(error, "unknown option --bogus (try vesk serve --help)");
}

TEST(CommandLine, MissingValuesAndValuedFlagsAreErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Each case checks the exact message: a trailing -o with no word after it, a value given with
    // = to the flag --raw, and a format name read does not know.
    const Case read_cases[] = {
        {{"in.avu", "-o"}, "option -o needs a value"},
        {{"--raw=1", "in.avu"}, "option --raw takes no value"},
        {{"--format", "nv12", "in.avu"}, "unknown format 'nv12' (try vesk read --help)"},
    };
    for (const Case& c : read_cases) {
        ReadOptions options;
        std::string error;
        EXPECT_EQ(parse_read(c.args, options, error), ParseResult::Error) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

// The limits are the settings record's and the section's, not copies of them.
TEST(CommandLine, ServeLimitsComeFromTheSettingsAndTheSection) {
    std::string error;
    ServeOptions at_most;
    // MAX_BUFFER_COUNT itself is accepted, while one more than it or one fewer than
    // MIN_BUFFER_COUNT is refused.
    EXPECT_EQ(parse_serve({"--buffers", std::to_string(MAX_BUFFER_COUNT), "o.avu"}, at_most, error),
              ParseResult::Run);
    EXPECT_EQ(at_most.buffers, MAX_BUFFER_COUNT);
    ServeOptions beyond;
    EXPECT_EQ(
        parse_serve({"--buffers", std::to_string(MAX_BUFFER_COUNT + 1), "o.avu"}, beyond, error),
        ParseResult::Error);
    ServeOptions below;
    EXPECT_EQ(
        parse_serve({"--buffers", std::to_string(MIN_BUFFER_COUNT - 1), "o.avu"}, below, error),
        ParseResult::Error);

    // One byte short of SETTINGS_COMMAND_LINE_SIZE is the longest --exec accepted; one byte more
    // is refused with a message giving that count.
    const std::string longest_command(SETTINGS_COMMAND_LINE_SIZE - 1, 'c');
    ServeOptions command;
    // The same options and error are reused; error is checked only after the failing parse.
    EXPECT_EQ(parse_serve({"--exec", longest_command, "o.avu"}, command, error), ParseResult::Run);
    EXPECT_EQ(parse_serve({"--exec", longest_command + "c", "o.avu"}, command, error),
              ParseResult::Error);
    EXPECT_EQ(error,
              "--exec takes at most " + std::to_string(SETTINGS_COMMAND_LINE_SIZE - 1) + " bytes");

    // The same bound holds for --workdir, taken from SETTINGS_WORK_DIR_SIZE.
    const std::string longest_dir(SETTINGS_WORK_DIR_SIZE - 1, 'd');
    ServeOptions dir;
    EXPECT_EQ(parse_serve({"--workdir", longest_dir, "o.avu"}, dir, error), ParseResult::Run);
    EXPECT_EQ(parse_serve({"--workdir", longest_dir + "d", "o.avu"}, dir, error),
              ParseResult::Error);
    EXPECT_EQ(error,
              "--workdir takes at most " + std::to_string(SETTINGS_WORK_DIR_SIZE - 1) + " bytes");
}

TEST(ProgressLine, AHiddenLinePrintsNothing) {
    testing::internal::CaptureStderr();
    // false makes a line that is never drawn: show, finish and end print nothing to stderr.
    ProgressLine line(false);
    line.show(1, 10, 1);
    line.finish(10, 10, 10);
    line.end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProgressLine, TheFirstShowPrintsAndFinishEndsTheLineOnce) {
    testing::internal::CaptureStderr();
    ProgressLine line(true);
    line.show(3, 10, 3);
    line.finish(10, 10, 10);
    line.end();  // already ended: nothing more
    const std::string text = testing::internal::GetCapturedStderr();
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix: the first show draws at
    // once, starting with a carriage return so later draws overwrite the line.
    EXPECT_EQ(text.rfind("\rFrame: 3/10 (", 0), 0u) << text;
    const size_t last = text.rfind("\rFrame: 10/10 (");
    ASSERT_NE(last, std::string::npos) << text;
    // The only newline is the last byte, after the 10/10 draw from finish ends in " fps)", so the
    // later end added nothing.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find(" fps)\n", last), std::string::npos) << text;
}

TEST(ProgressLine, EndOfALineNeverShownPrintsNothing) {
    testing::internal::CaptureStderr();
    ProgressLine line(true);
    // end on a line that was never shown prints nothing, not even a newline.
    line.end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
