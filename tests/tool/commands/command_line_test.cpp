// The tool's command lines read one way: the walk over the arguments, the
// result of parsing, the progress line serve and read share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/section_layout.h"
#include "tool/output/progress_line.h"
#include "tool/commands/read_options.h"
#include "tool/commands/serve_options.h"
#include "settings/server_settings.h"

namespace {

// argv for a parser: the command's word, then `args`.
class Arguments {
  public:
    // The command word is put in first and only then are the pointers taken, so each char* points
    // into its string's final place in strings_; taking them before the insert, which shifts every
    // element, could leave them pointing at storage that had moved.
    Arguments(const char* command, std::vector<std::string> args) : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), command);
        for (std::string& s : strings_) pointers_.push_back(s.data());
    }
    // argc counts the command word too, so the arguments {"in.avu"} give 2.
    int argc() const { return static_cast<int>(pointers_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// The Arguments object is local, so the argv it hands over lives only for the parse call; the test
// checks only what the parser wrote into options and error.
ParseResult parse_read(std::vector<std::string> args, ReadOptions& options, std::string& error) {
    Arguments a("read", std::move(args));
    return parse_read_options(a.argc(), a.argv(), options, error);
}

ParseResult parse_serve(std::vector<std::string> args, ServeOptions& options, std::string& error) {
    Arguments a("serve", std::move(args));
    return parse_serve_options(a.argc(), a.argv(), options, error);
}

// Both forms in one line: "--format=yv12" carries its value after the equals sign, "-o" takes the
// next word, and the bare word left over is the input path.
TEST(CommandLine, ValuesFollowOrComeAfterAnEqualsSign) {
    ReadOptions options;
    std::string error;
    ASSERT_EQ(parse_read({"--format=yv12", "-o", "out.y4m", "in.avu"}, options, error),
              ParseResult::Run)
        << error;
    EXPECT_EQ(options.format, FORMAT_YV12);
    EXPECT_EQ(options.output, "out.y4m");
    EXPECT_EQ(options.input, "in.avu");
}

// A word after "--" is a path even when it starts with a dash, and options given before "--" (here
// --frames 3) are still read.
TEST(CommandLine, TwoDashesEndTheOptions) {
    ReadOptions options;
    std::string error;
    ASSERT_EQ(parse_read({"--", "--odd-name.avu"}, options, error), ParseResult::Run) << error;
    EXPECT_EQ(options.input, "--odd-name.avu");
    ServeOptions serve;
    ASSERT_EQ(parse_serve({"--frames", "3", "--", "-out.avu"}, serve, error), ParseResult::Run)
        << error;
    EXPECT_EQ(serve.output_path, "-out.avu");
    EXPECT_EQ(serve.frames, 3);
}

// --help alone returns Help with no path, but an unknown option anywhere in the line wins over it:
// the parse is an Error and its text names the option.
TEST(CommandLine, HelpNeedsNoPathButErrorsComeFirst) {
    ReadOptions read;
    std::string error;
    EXPECT_EQ(parse_read({"--help"}, read, error), ParseResult::Help);
    ServeOptions serve;
    EXPECT_EQ(parse_serve({"-h"}, serve, error), ParseResult::Help);
    EXPECT_EQ(parse_serve({"--help", "--bogus"}, serve, error), ParseResult::Error);
    EXPECT_EQ(error, "unknown option --bogus (try vesk serve --help)");
}

TEST(CommandLine, MissingValuesAndValuedFlagsAreErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Each case is refused with exactly this text; the text is also streamed on failure so the
    // failing case can be told apart.
    const Case read_cases[] = {
        {{"in.avu", "-o"}, "option -o needs a value"},
        {{"--raw=1", "in.avu"}, "option --raw takes no value"},
        {{"--format", "bogus", "in.avu"}, "unknown format 'bogus' (try vesk read --help)"},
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
    // One error string is shared by every parse below, so each message check sees the text of the
    // parse just before it.
    std::string error;
    ServeOptions at_most;
    // The buffer count is checked against the section's constants inclusively: MAX_BUFFER_COUNT
    // passes, one more or MIN_BUFFER_COUNT minus one is refused.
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

    // A command of SETTINGS_COMMAND_LINE_SIZE - 1 bytes is the longest accepted; one byte more is
    // refused with a message that states that limit.
    const std::string longest_command(SETTINGS_COMMAND_LINE_SIZE - 1, 'c');
    ServeOptions command;
    EXPECT_EQ(parse_serve({"--exec", longest_command, "o.avu"}, command, error), ParseResult::Run);
    EXPECT_EQ(parse_serve({"--exec", longest_command + "c", "o.avu"}, command, error),
              ParseResult::Error);
    EXPECT_EQ(error,
              "--exec takes at most " + std::to_string(SETTINGS_COMMAND_LINE_SIZE - 1) + " bytes");

    // --workdir follows the same rule against SETTINGS_WORK_DIR_SIZE.
    const std::string longest_dir(SETTINGS_WORK_DIR_SIZE - 1, 'd');
    ServeOptions dir;
    EXPECT_EQ(parse_serve({"--workdir", longest_dir, "o.avu"}, dir, error), ParseResult::Run);
    EXPECT_EQ(parse_serve({"--workdir", longest_dir + "d", "o.avu"}, dir, error),
              ParseResult::Error);
    EXPECT_EQ(error,
              "--workdir takes at most " + std::to_string(SETTINGS_WORK_DIR_SIZE - 1) + " bytes");
}

TEST(CommandLine, FieldOrderAndMatrixAreReadAndCheckedByName) {
    struct Case {
        std::vector<std::string> args;
        FieldOrder field_order;
        RgbMatrix matrix;
    };
    // With neither option given the tags are FormatDefault and Bt601; the last case gives --matrix
    // twice and shows that the later value (bt601) is the one kept.
    const Case cases[] = {
        {{"in.avu"}, FieldOrder::FormatDefault, RgbMatrix::Bt601},
        {{"--field-order", "progressive", "in.avu"}, FieldOrder::Progressive, RgbMatrix::Bt601},
        {{"--field-order=tff", "in.avu"}, FieldOrder::TopFieldFirst, RgbMatrix::Bt601},
        // --matrix acts on the RGB formats alone (refused elsewhere: read_command_test).
        {{"--field-order", "bff", "--format", "rgb24", "--matrix", "bt709", "in.avu"},
         FieldOrder::BottomFieldFirst,
         RgbMatrix::Bt709},
        {{"--matrix", "bt709", "--matrix", "bt601", "--format", "rgb24-flipped", "in.avu"},
         FieldOrder::FormatDefault,
         RgbMatrix::Bt601},
    };
    for (const Case& c : cases) {
        ReadOptions options;
        std::string error;
        ASSERT_EQ(parse_read(c.args, options, error), ParseResult::Run) << error;
        EXPECT_EQ(options.tags.field_order, c.field_order) << c.args[0];
        EXPECT_EQ(options.tags.matrix, c.matrix) << c.args[0];
    }
    // Each refusal carries its exact text: an unknown field order word, an unknown matrix name,
    // and --matrix given as the last word with no value.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--field-order", "top", "in.avu"}, "bad field order 'top' (try vesk read --help)"},
        {{"--matrix", "bt2020", "in.avu"}, "unknown matrix 'bt2020' (try vesk read --help)"},
        {{"in.avu", "--matrix"}, "option --matrix needs a value"},
    };
    for (const auto& [args, message] : refused) {
        ReadOptions options;
        std::string error;
        EXPECT_EQ(parse_read(args, options, error), ParseResult::Error) << message;
        EXPECT_EQ(error, message);
    }
}

// Every row of the format table is a name --format takes, and --through-plugin
// takes exactly the rows with a client plug-in.
TEST(CommandLine, ReadTakesEveryFormatOfTheTableByItsName) {
    // Each row's read_name must parse back to that row's format; with --through-plugin the same
    // name passes only when the row has a client_plugin.
    for (const FormatInfo& row : FORMAT_TABLE) {
        SCOPED_TRACE(row.read_name);
        ReadOptions options;
        std::string error;
        ASSERT_EQ(parse_read({"--format", row.read_name, "in.avu"}, options, error),
                  ParseResult::Run)
            << error;
        EXPECT_EQ(options.format, row.format);
        ReadOptions through;
        const ParseResult result =
            parse_read({"--through-plugin", "--format", row.read_name, "in.avu"}, through, error);
        EXPECT_EQ(result, row.client_plugin != nullptr ? ParseResult::Run : ParseResult::Error)
            << error;
    }
}

// The usage as a string, each entry keyed by its label, its text on one
// line. An entry's label stands two columns in, its text from column 19
// (where the label leaves room; else on the lines under it).
std::map<std::string, std::string> read_usage_entries(std::string* whole) {
    // print_read_usage writes to a FILE*, so the text is captured through a temporary file; if
    // none can be made the map is empty and each lookup in the test fails its ASSERT_NE.
    FILE* file = std::tmpfile();
    if (file == nullptr) return {};
    print_read_usage(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    if (whole != nullptr) *whole = text;
    constexpr size_t COLUMN = 19;
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    std::string label;
    // Indent 2 starts a new entry, indent COLUMN continues the current one, and any other indent,
    // a blank line included, ends it so that later lines are not joined to it.
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first != 2 && first != COLUMN) label.clear();
        if (first == 2) {
            // The label stands alone when the line stops short of the text column or has no blank
            // just before it; its text then comes only from the lines under it.
            const bool label_alone = line.size() <= COLUMN || line[COLUMN - 1] != ' ';
            // The label is cut from columns 2 to 18 and its trailing blanks trimmed: for "  -o
            // FILE" padded to column 19 and followed by "write to FILE", the label is "-o FILE"
            // and the text "write to FILE".
            label = line.substr(2, label_alone ? std::string::npos : COLUMN - 2);
            label.erase(label.find_last_not_of(' ') + 1);
            if (label_alone) continue;
        }
        if (label.empty()) continue;
        std::string& entry = entries[label];
        // Continuation lines lose their indent and are joined with one space, so an entry's text
        // reads as one line however it was wrapped.
        entry += (entry.empty() ? "" : " ") + line.substr(COLUMN);
    }
    return entries;
}

// The names a usage text lists as "a, b or c" (or "a and b"), in order.
std::vector<std::string> listed_names(const std::string& list) {
    // Token index -1 keeps the pieces between separators: "a, b or c" gives {"a", "b", "c"}.
    static const std::regex separator(R"(, | or | and )");
    return {std::sregex_token_iterator(list.begin(), list.end(), separator, -1),
            std::sregex_token_iterator()};
}

// The names come out in table order, so a caller can compare a list in order or sort both sides.
std::vector<std::string> names_of_rows(bool (*chosen)(const FormatInfo&)) {
    std::vector<std::string> names;
    for (const FormatInfo& row : FORMAT_TABLE)
        if (chosen(row)) names.push_back(row.read_name);
    return names;
}

// The format lists of `vesk read --help` are the table's: --format names
// every row (the default first), --through-plugin the rows with a client
// plug-in, --matrix the rows it applies to, --field-order the rows tagged
// top field first, and the mapping section every row once.
TEST(ReadUsage, ListsTheFormatsOfTheTable) {
    std::string whole;
    const std::map<std::string, std::string> entries = read_usage_entries(&whole);
    std::istringstream lines(whole);
    // No line of the usage may be longer than 79 characters.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;

    const auto format = entries.find("--format F");
    ASSERT_NE(format, entries.end()) << whole;
    // The --format list is the entry's text up to ", read where".
    const std::string list = format->second.substr(0, format->second.find(", read where"));
    const std::string default_name = find_format(ReadOptions{}.format)->read_name;
    // rfind at position 0 is a starts-with test: the list must open with the default format's name
    // and " (default), ".
    ASSERT_EQ(list.rfind(default_name + " (default), ", 0), 0u) << list;
    // The 12 skipped characters are " (default), "; the default name is then put back at the front
    // so that every row is counted once.
    std::vector<std::string> named = listed_names(list.substr(default_name.size() + 12));
    named.insert(named.begin(), default_name);
    std::vector<std::string> rows = names_of_rows([](const FormatInfo&) { return true; });
    // Only --format is compared after sorting, since past its default its order is not held to the
    // table's; the lists checked below must follow table order.
    std::sort(named.begin(), named.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(named, rows) << list;

    const auto through = entries.find("--through-plugin");
    ASSERT_NE(through, entries.end()) << whole;
    // The plug-in names sit between the entry's fifth character and " through", and must be
    // exactly the rows with a client plug-in, in table order.
    const std::string plugin_list = through->second.substr(5, through->second.find(" through") - 5);
    EXPECT_EQ(listed_names(plugin_list),
              names_of_rows([](const FormatInfo& row) { return row.client_plugin != nullptr; }))
        << through->second;

    const auto matrix = entries.find("--matrix M");
    ASSERT_NE(matrix, entries.end()) << whole;
    // The 11 added is the length of "the matrix ", so the list runs from just after it to " are
    // turned".
    const size_t matrix_start = matrix->second.find("the matrix ") + 11;
    EXPECT_EQ(listed_names(matrix->second.substr(
                  matrix_start, matrix->second.find(" are turned") - matrix_start)),
              names_of_rows(
                  [](const FormatInfo& row) { return row.y4m_mapping == Y4mMapping::RgbTo444; }))
        << matrix->second;

    const auto field_order = entries.find("--field-order F");
    ASSERT_NE(field_order, entries.end()) << whole;
    // "(default: tff for a, bff for b, progressive otherwise)"
    for (const auto& [letter, name] : {std::pair{'t', "tff"}, std::pair{'b', "bff"}}) {
        // The clause starts after ": " or ", " and captures up to the next ", tff for ", ", bff
        // for " or ", progressive": in the sample text, tff captures "a" and bff captures "b".
        const std::regex clause(std::string("(?:: |, )") + name +
                                " for ((?:(?!, [tb]ff for |, progressive).)+)");
        std::smatch found;
        std::vector<std::string> listed;
        // When the clause is not found the list stays empty, which passes only if no row carries
        // that interlacing letter.
        if (std::regex_search(field_order->second, found, clause))
            listed = listed_names(found[1].str());
        std::vector<std::string> tagged;
        for (const FormatInfo& row : FORMAT_TABLE)
            if (row.y4m_interlacing == letter) tagged.push_back(row.read_name);
        EXPECT_EQ(listed, tagged) << field_order->second;
    }

    // The mapping section: entries whose label is a list of format names.
    std::vector<std::string> mapped;
    // Entries whose label does not start with a dash belong to the mapping section; each name in
    // such a label must be a table row, and its text must show "(" followed by that row's
    // y4m_colour.
    for (const auto& [label, text] : entries) {
        if (label.rfind("-", 0) == 0) continue;
        for (const std::string& name : listed_names(label)) {
            mapped.push_back(name);
            const FormatInfo* row = nullptr;
            for (const FormatInfo& r : FORMAT_TABLE)
                if (name == r.read_name) row = &r;
            ASSERT_NE(row, nullptr) << "the usage maps an unknown format: " << label;
            EXPECT_NE(text.find(std::string("(") + row->y4m_colour), std::string::npos)
                << name << ": " << text;
        }
    }
    // rows was sorted above; a name mapped twice or a row never mapped makes the two lists differ.
    std::sort(mapped.begin(), mapped.end());
    EXPECT_EQ(mapped, rows) << whole;
}

// --quiet and --progress: the last one given wins, for both commands.
TEST(CommandLine, QuietAndProgressSetTheProgressChoice) {
    // -1 means neither flag was given, 1 is --progress and 0 is --quiet; with both, the later one
    // decides.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, -1},
        {{"--progress"}, 1},
        {{"--quiet"}, 0},
        {{"--quiet", "--progress"}, 1},
        {{"--progress", "--quiet"}, 0},
    };
    for (const auto& [flags, expected] : cases) {
        std::vector<std::string> args = flags;
        args.push_back("x.avu");
        std::string error;
        ReadOptions read;
        ASSERT_EQ(parse_read(args, read, error), ParseResult::Run) << error;
        EXPECT_EQ(read.progress, expected) << "read " << args[0];
        ServeOptions serve;
        ASSERT_EQ(parse_serve(args, serve, error), ParseResult::Run) << error;
        EXPECT_EQ(serve.progress, expected) << "serve " << args[0];
    }
}

// By default the line is kept only on a terminal that nothing else draws on:
// frames piped into an encoder mean the encoder's own status line is there.
TEST(ProgressLine, ShownByDefaultOnlyOnATerminalWhenTheFramesAreNotPiped) {
    struct Case {
        int setting;
        bool terminal;
        bool pipe;
        bool shown;
    };
    // With -1 the line shows only on a terminal with no pipe; 1 shows it even when piped and off a
    // terminal; 0 hides it on a terminal too.
    const Case cases[] = {
        {-1, true, false, true},  {-1, true, true, false},  {-1, false, false, false},
        {-1, false, true, false}, {1, false, true, true},   {1, true, true, true},
        {0, true, false, false},  {0, false, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_wanted(c.setting, c.terminal, c.pipe), c.shown)
            << "setting " << c.setting << " terminal " << c.terminal << " pipe " << c.pipe;
}

TEST(ProgressLine, SaysTheTimeLeftOnceARateIsKnown) {
    // 270 frames remain at 30 fps, 9 seconds; with a zero rate, or with every frame done, the text
    // has no time left part.
    EXPECT_EQ(progress_text(30, 300, 30.0), "Frame: 30/300 (30.00 fps, 0:09 left)");
    EXPECT_EQ(progress_text(1, 300, 0.0), "Frame: 1/300 (0.00 fps)");
    EXPECT_EQ(progress_text(300, 300, 29.97), "Frame: 300/300 (29.97 fps)");
    // 7,200 frames at 2 a second: an hour, shown with its hours.
    EXPECT_EQ(progress_text(0, 7200, 2.0), "Frame: 0/7200 (2.00 fps, 1:00:00 left)");
    // A part of a second left counts as a whole one.
    EXPECT_EQ(progress_text(299, 300, 30.0), "Frame: 299/300 (30.00 fps, 0:01 left)");
}

// stderr is captured so the exact carriage returns and blanks the line writes can be compared.
TEST(ProgressLine, AShorterLineBlanksTheLongerOneFirst) {
    testing::internal::CaptureStderr();
    ProgressLine line(true);
    line.show(1, 1000, 1);       // a rate, so the time left: the long form
    line.finish(1000, 1000, 1);  // all done: no time left, a shorter line
    const std::string text = testing::internal::GetCapturedStderr();
    const size_t second = text.find("\rFrame: 1000/1000");
    ASSERT_NE(second, std::string::npos) << text;
    // The first line runs from just past its leading '\r' up to the next '\r'.
    const std::string first = text.substr(1, text.find('\r', 1) - 1);
    ASSERT_NE(first.find(" left)"), std::string::npos) << text;
    // Between the two: a return and as many blanks as the first line had.
    EXPECT_EQ(text.substr(1 + first.size(), second - 1 - first.size()),
              "\r" + std::string(first.size(), ' '))
        << text;
}

// A line built with false stays silent through show, finish and end.
TEST(ProgressLine, AHiddenLinePrintsNothing) {
    testing::internal::CaptureStderr();
    ProgressLine line(false);
    line.show(1, 10, 1);
    line.finish(10, 10, 10);
    line.end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// After finish, end adds nothing: the one newline in the output is its last character, right after
// the final " fps)".
TEST(ProgressLine, TheFirstShowPrintsAndFinishEndsTheLineOnce) {
    testing::internal::CaptureStderr();
    ProgressLine line(true);
    line.show(3, 10, 3);
    line.finish(10, 10, 10);
    line.end();  // already ended: nothing more
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("\rFrame: 3/10 (", 0), 0u) << text;
    const size_t last = text.rfind("\rFrame: 10/10 (");
    ASSERT_NE(last, std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find(" fps)\n", last), std::string::npos) << text;
}

// end on a line that never showed anything writes no newline.
TEST(ProgressLine, EndOfALineNeverShownPrintsNothing) {
    testing::internal::CaptureStderr();
    ProgressLine line(true);
    line.end();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
