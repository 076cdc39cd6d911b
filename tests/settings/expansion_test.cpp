// The expansion of command templates: placeholders, ordinary percent signs,
// the path pieces and their cuts, double-byte costs and the 2047-byte budget.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/vesk_win32_ext.h"
#include "settings/command_expansion.h"

namespace {

// The separator is the platform's; a seven-byte directory keeps the byte
// counts of the familiar example C:\dir\out.avu.
const std::string DIR = "/x/dir/";
const std::string OUT = DIR + "out.avu";
const std::string WORK = "C:\\WORK";

struct Expanded {
    std::string text;
    int budget;
};

Expanded expand(const std::string& command_template, const std::string& output_path = OUT,
                const std::string& work_dir = WORK) {
    auto result = std::make_unique<CommandExpansion>();
    std::memset(result->text, 0x55, sizeof(result->text));
    expand_command_line(command_template.c_str(), output_path.c_str(), work_dir.c_str(),
                        result.get());
    const size_t length = strnlen(result->text, sizeof(result->text));
    EXPECT_LT(length, sizeof(result->text)) << "text not terminated";
    if (result->budget >= 0) {
        EXPECT_EQ(static_cast<int>(length), COMMAND_LINE_BUDGET - result->budget);
    }
    return {std::string(result->text, length), result->budget};
}

struct Case {
    const char* label;
    std::string command_template;
    std::string output_path;
    std::string work_dir;
    std::string expected;
    int budget;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class ExpansionTable : public testing::TestWithParam<Case> {};

TEST_P(ExpansionTable, ExpandsAndCounts) {
    const Case& c = GetParam();
    const Expanded got = expand(c.command_template, c.output_path, c.work_dir);
    EXPECT_EQ(got.text, c.expected);
    EXPECT_EQ(got.budget, c.budget);
}

const std::string NAME_200(200, 'a');
const std::string NAME_127(127, 'a');
const std::string LONG_DIR = "/" + std::string(760, 'd') + "/";  // 762 bytes

INSTANTIATE_TEST_SUITE_P(
    Templates, ExpansionTable,
    testing::Values(
        // The worked example.
        Case{"worked_example", "enc.exe --input %F --output %R.mp4 --tmp %P --name %r%%x", OUT,
             WORK,
             "enc.exe --input /x/dir/out.avu --output /x/dir/out.mp4 --tmp /x/dir/ --name out%x",
             1966},
        Case{"worked_name_and_workdir", "tool %f %W 50%", OUT, WORK, "tool out.avu C:\\WORK 50%",
             2023},
        Case{"worked_unknown_letter", "a%b %", OUT, WORK, "a%b %", 2042},
        // Each placeholder alone, and none at all.
        Case{"no_placeholder", "ffmpeg -i x.avs -c copy y.mkv", OUT, WORK,
             "ffmpeg -i x.avs -c copy y.mkv", 2047 - 29},
        Case{"F", "%F", OUT, WORK, OUT, 2047 - 14}, Case{"P", "%P", OUT, WORK, DIR, 2047 - 7},
        Case{"R", "%R", OUT, WORK, "/x/dir/out", 2047 - 10},
        Case{"f", "%f", OUT, WORK, "out.avu", 2047 - 7},
        Case{"r", "%r", OUT, WORK, "out", 2047 - 3}, Case{"W", "%W", OUT, WORK, WORK, 2047 - 7},
        Case{"R_new_extension", "%R.mp4", OUT, WORK, "/x/dir/out.mp4", 2047 - 14},
        Case{"adjacent", "%r%f%P", OUT, WORK, "outout.avu/x/dir/", 2047 - 17},
        // Percent signs that make no placeholder.
        Case{"percent_percent", "%%", OUT, WORK, "%", 2046},
        Case{"percent_percent_F", "%%F", OUT, WORK, "%F", 2045},
        Case{"three_percent_F", "%%%F", OUT, WORK, "%" + OUT, 2047 - 15},
        Case{"lone_percent_at_end", "x %", OUT, WORK, "x %", 2044},
        Case{"unknown_letters", "%x %p %w %1 % q", OUT, WORK, "%x %p %w %1 % q", 2047 - 15},
        // The working directory as stored, even empty.
        Case{"empty_workdir", "[%W]", OUT, "", "[]", 2045},
        // Path pieces.
        Case{"no_directory", "<%P|%r|%F>", "out.avu", WORK, "<|out|out.avu>", 2047 - 14},
        Case{"name_cut_to_127", "%f", DIR + NAME_200 + ".avu", WORK, NAME_127 + ".avu", 2047 - 131},
        Case{"F_after_name_cut", "%F", DIR + NAME_200 + ".avu", WORK, DIR + NAME_127 + ".avu",
             2047 - 138},
        Case{"extension_cut_to_7", "%F|%r", DIR + "out.abcdefghij", WORK, "/x/dir/out.abcdef|out",
             2047 - 21},
        // A name of exactly 127 bytes keeps a dot of its own: only the
        // extension of the whole file name is taken off.
        Case{"dot_in_name_of_127", "%F|%r", DIR + "a.b" + std::string(124, 'c') + ".avu", WORK,
             DIR + "a.b" + std::string(124, 'c') + ".avu|a.b" + std::string(124, 'c'),
             2047 - (7 + 127 + 4) - 1 - 127},
        // The name is cut first and loses the extension the cut text shows.
        Case{"dot_inside_cut_name", "%f", DIR + "a.b" + std::string(200, 'c') + ".avu", WORK,
             "a.avu", 2047 - 5},
        Case{"path_cut_to_767", "%F", LONG_DIR + "out.avu", WORK, LONG_DIR + "out.a", 2047 - 767},
        Case{"path_cut_pieces", "%P|%r|%f", LONG_DIR + "out.avu", WORK, LONG_DIR + "|out|out.a",
             2047 - 772}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// Output paths checked before a launch: the first fault found, and for a
// path without one, every piece rebuilds it exactly.
struct PathCase {
    const char* label;
    std::string output_path;
    OutputPathFault fault;
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.label;
}

class OutputPathCheck : public testing::TestWithParam<PathCase> {};

TEST_P(OutputPathCheck, FindsTheFaultOrRebuildsThePathExactly) {
    const PathCase& c = GetParam();
    EXPECT_EQ(find_output_path_fault(c.output_path.c_str()), c.fault);
    if (c.fault != OutputPathFault::none) return;
    EXPECT_EQ(expand("%F", c.output_path).text, c.output_path);
    EXPECT_EQ(expand("%P%f", c.output_path).text, c.output_path);
}

// 767 bytes in all: a 760-byte directory and "out.avu".
const std::string PATH_767 = "/" + std::string(758, 'd') + "/out.avu";
const std::string EXTENSION_7 = ".abcdef";

INSTANTIATE_TEST_SUITE_P(
    Paths, OutputPathCheck,
    testing::Values(
        PathCase{"plain", OUT, OutputPathFault::none},
        PathCase{"every_limit_reached", "/" + std::string(631, 'd') + "/" + NAME_127 + EXTENSION_7,
                 OutputPathFault::none},
        PathCase{"path_of_767", PATH_767, OutputPathFault::none},
        PathCase{"name_of_127_with_a_dot", DIR + "a.b" + std::string(124, 'c') + ".avu",
                 OutputPathFault::none},
        PathCase{"no_extension_name_of_127", DIR + NAME_127, OutputPathFault::none},
        PathCase{"path_of_768", "/" + PATH_767, OutputPathFault::path_too_long},
        PathCase{"name_of_128", DIR + NAME_127 + "a.avu", OutputPathFault::name_too_long},
        PathCase{"no_extension_name_of_128", DIR + NAME_127 + "a", OutputPathFault::name_too_long},
        PathCase{"extension_of_8", DIR + "out" + EXTENSION_7 + "g",
                 OutputPathFault::extension_too_long},
        PathCase{"quote_in_name", DIR + "x\" --evil \"y.avu", OutputPathFault::quote},
        PathCase{"quote_in_directory", "/x/d\"ir/out.avu", OutputPathFault::quote},
        PathCase{"quote_in_extension", DIR + "out.a\"", OutputPathFault::quote},
        // The path's length is judged first, then the name, then the extension.
        PathCase{"long_path_and_name", "/" + PATH_767 + "/" + NAME_200 + ".avu",
                 OutputPathFault::path_too_long},
        PathCase{"long_name_and_extension", DIR + NAME_200 + ".abcdefghij",
                 OutputPathFault::name_too_long},
        PathCase{"long_extension_and_quote", DIR + "o\"ut.abcdefghij",
                 OutputPathFault::extension_too_long}));

TEST(Expansion, ExactBudgetIsKeptAndOneMoreByteIsTooLong) {
    const Expanded fits = expand(std::string(2047, 'x'));
    EXPECT_EQ(fits.budget, 0);
    EXPECT_EQ(fits.text, std::string(2047, 'x'));

    const Expanded too_long = expand(std::string(2048, 'x'));
    EXPECT_EQ(too_long.budget, -1);
    EXPECT_TRUE(too_long.text.empty());
}

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(Expansion, EightyFullPathsFit) {
    const Expanded got = expand(std::string(800, 'o') + repeat("%F", 80));
    EXPECT_EQ(got.budget, 2047 - (800 + 80 * 14));
    EXPECT_EQ(got.text, std::string(800, 'o') + repeat(OUT, 80));
}

TEST(Expansion, HundredFullPathsOverrunAndTheScanStillCountsAll) {
    const Expanded got = expand(std::string(800, 'o') + repeat("%F", 100));
    EXPECT_EQ(got.budget, 2047 - (800 + 100 * 14));
    // Appending stopped with the first piece that took the budget below 0.
    EXPECT_EQ(got.text, std::string(800, 'o') + repeat(OUT, 89));
}

TEST(Expansion, NothingIsAppendedAfterTheBudgetRanOut) {
    // The last placeholder would fit on its own, but the budget is already spent.
    const Expanded got = expand(std::string(2040, 'x') + "%F" + "%%");
    EXPECT_EQ(got.budget, 2047 - 2040 - 14 - 1);
    EXPECT_TRUE(got.text.empty());
}

// Double-byte characters under code page 932 (Shift_JIS).
class DoubleByteExpansion : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vesk_set_ansi_code_page(932)); }
    void TearDown() override { vesk_set_ansi_code_page(65001); }
};

const std::string HYO = "\x95\x5c";        // a character whose trail byte is a backslash
const std::string SPACE_932 = "\x81\x40";  // ideographic space

TEST_F(DoubleByteExpansion, CharactersCostTwoBytes) {
    const Expanded got = expand(HYO + HYO + " %r" + SPACE_932);
    EXPECT_EQ(got.text, HYO + HYO + " out" + SPACE_932);
    EXPECT_EQ(got.budget, 2047 - 10);
}

TEST_F(DoubleByteExpansion, PercentBeforeADoubleByteCharacterIsOrdinary) {
    const Expanded got = expand("%" + HYO + "%");
    EXPECT_EQ(got.text, "%" + HYO + "%");
    EXPECT_EQ(got.budget, 2047 - 4);
}

TEST_F(DoubleByteExpansion, TrailByteIsNeverTheStartOfAPlaceholder) {
    // 0x81 takes the percent sign as its second byte, so "F" stands alone.
    const std::string command_template = std::string("\x81") + "%F";
    const Expanded got = expand(command_template);
    EXPECT_EQ(got.text, command_template);
    EXPECT_EQ(got.budget, 2047 - 3);

    // In UTF-8 the same byte is a single character and %F is a placeholder.
    ASSERT_TRUE(vesk_set_ansi_code_page(65001));
    const Expanded utf8 = expand(command_template);
    EXPECT_EQ(utf8.text, "\x81" + OUT);
}

TEST_F(DoubleByteExpansion, LeadByteAtTheEndCostsOne) {
    const Expanded got = expand("ab\x95");
    EXPECT_EQ(got.text, "ab\x95");
    EXPECT_EQ(got.budget, 2044);
}

TEST_F(DoubleByteExpansion, BudgetCountsWholeCharacters) {
    // 1023 characters of two bytes and one single byte fill the budget exactly.
    const Expanded fits = expand(repeat(HYO, 1023) + "x");
    EXPECT_EQ(fits.budget, 0);
    EXPECT_EQ(fits.text.size(), 2047u);
    const Expanded too_long = expand(repeat(HYO, 1024));
    EXPECT_EQ(too_long.budget, -1);
}

}  // namespace
