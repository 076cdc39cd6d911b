// launch_command with real processes: the child is this test binary, which
// records what it received (launch_child.h).
#include <unistd.h>

#include <fstream>

#include "launch_child.h"
#include "launcher_support.h"

namespace launcher_test {
namespace {

const char EMPTY_COMMAND_TEXT[] = "コマンドラインが空です";
const char LONG_COMMAND_TEXT[] = "コマンドラインが長すぎます";
const char START_FAILED_CAPTION[] = "コマンドが実行できませんでした";
// What a message box without a caption of its own shows.
const char DEFAULT_CAPTION[] = "Error";

// Each test gets a scratch directory, has the settings put back afterwards and has its message
// boxes recorded. A child run with the hold "-" writes its record and exits at once.
class Launch : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

    // Launches with `command` and `work_dir` in the settings; the record the
    // child wrote, or a failed assertion.
    void launch_and_read(const std::string& command, const std::string& work_dir,
                         const std::string& output_path, ChildRecord* record) {
        set_command(command, work_dir);
        // On failure the first box's text is shown, since it says why the launch was refused.
        ASSERT_TRUE(launch_command(output_path.c_str()))
            << (boxes.boxes().empty() ? "" : boxes.boxes()[0].text);
        EXPECT_TRUE(boxes.boxes().empty());
        // The child may not have written its record yet when launch_command returns, so the record
        // is awaited rather than read at once.
        ASSERT_TRUE(wait_until([&] { return file_exists(record_path); })) << "child never ran";
        ASSERT_TRUE(read_child_record(record_path, record));
    }

    ScratchDirectory scratch;
    SettingsRestorer restorer;
    MessageBoxRecorder boxes;
    std::string record_path = scratch / "record";
};

TEST_F(Launch, ChildGetsArgumentsSplitByWindowsRulesWithoutAShell) {
    const std::string work = scratch / "work";
    ASSERT_TRUE(std::filesystem::create_directory(work));
    ChildRecord record;
    launch_and_read(child_command(record_path, "-") +
                        R"( %f "a b" x\"y a|b ; $HOME 'q r' *.avu %%F "%P" c:\d\\ %r%W)",
                    work, scratch / "out dir" + "/clip.avu", &record);
    // Traced: %f is the output file's name. Double quotes group "a b", and \" gives a literal
    // quote. The |, ;, $HOME and *.avu arguments reach the child untouched because no shell runs,
    // and single quotes do not group. %% gives %, and %P is the directory with a trailing slash.
    // Backslashes not before a quote stay as they are. %r is the name without its extension, so
    // %r%W joins "clip" and the work directory.
    const std::vector<std::string> expected = {"clip.avu",
                                               "a b",
                                               "x\"y",
                                               "a|b",
                                               ";",
                                               "$HOME",
                                               "'q",
                                               "r'",
                                               "*.avu",
                                               "%F",
                                               scratch / "out dir/",
                                               "c:\\d\\\\",
                                               "clip" + work};
    EXPECT_EQ(record.args, expected);
    EXPECT_EQ(record.cwd, work);
}

TEST_F(Launch, EmptyWorkingDirectoryKeepsTheHostsCurrentDirectory) {
    ChildRecord record;
    // With no working directory, %W expands to nothing, so the child receives "[]".
    launch_and_read(child_command(record_path, "-") + " [%W]", "", "/x/out.avu", &record);
    EXPECT_EQ(record.args, std::vector<std::string>{"[]"});
    char cwd[PATH_MAX] = {};
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(record.cwd, cwd);
}

TEST_F(Launch, EmptyTemplateIsRefused) {
    set_command("", scratch.path());
    EXPECT_FALSE(launch_command("/x/out.avu"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const CapturedBox& box = boxes.boxes()[0];
    EXPECT_EQ(box.text, EMPTY_COMMAND_TEXT);
    EXPECT_EQ(box.caption, DEFAULT_CAPTION);
    EXPECT_TRUE(box.owner_null);
    // The type is exactly the error icon, with no other flags.
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
}

// A command line whose expansion is `length` bytes: the child's command, two
// full output paths and a padding argument.
struct SizedCommand {
    std::string command;
    std::string output_path;
    std::string padding;
};

// Builds a template whose expansion is exactly length bytes, so length must be at least the
// expanded head. The output path is 9 + 600 + 8 = 617 bytes, so the head expands to the prefix,
// three spaces and 1234 bytes. With a 100-byte prefix and a length of 2047, the padding is 710
// bytes.
SizedCommand sized_command(const std::string& prefix, size_t length) {
    SizedCommand sized;
    // A long directory and a short name, so that %F gives the whole path back.
    sized.output_path = "/no/such/" + std::string(600, 'n') + "/out.avu";
    const std::string head = prefix + " %F %F ";
    const size_t expanded_head = prefix.size() + 3 + 2 * sized.output_path.size();
    sized.padding = std::string(length - expanded_head, 'p');
    sized.command = head + sized.padding;
    return sized;
}

// 2047 bytes is the longest expansion accepted.
TEST_F(Launch, ExpansionOfExactly2047BytesStarts) {
    const SizedCommand sized = sized_command(child_command(record_path, "-"), 2047);
    // The template itself stays short, so the limit being tested is the one on the expanded line,
    // not on the template.
    ASSERT_LT(sized.command.size(), 1024u);
    ChildRecord record;
    launch_and_read(sized.command, scratch.path(), sized.output_path, &record);
    EXPECT_EQ(record.args,
              (std::vector<std::string>{sized.output_path, sized.output_path, sized.padding}));
}

// One byte more than the last test, and the launch is refused before any process starts.
TEST_F(Launch, ExpansionOf2048BytesIsRefused) {
    const SizedCommand sized = sized_command(child_command(record_path, "-"), 2048);
    set_command(sized.command, scratch.path());
    EXPECT_FALSE(launch_command(sized.output_path.c_str()));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, LONG_COMMAND_TEXT);
    EXPECT_EQ(boxes.boxes()[0].caption, DEFAULT_CAPTION);
    EXPECT_EQ(boxes.boxes()[0].type, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(Launch, HundredFullPathsAreRefused) {
    // 800 ordinary bytes and 100 times %F of a 14-byte path need 2200 bytes.
    std::string command = "x" + std::string(799, ' ');
    for (int i = 0; i < 100; ++i) command += "%F";
    set_command(command, "");
    EXPECT_FALSE(launch_command("/x/dir/out.avu"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, LONG_COMMAND_TEXT);
}

TEST_F(Launch, MissingProgramShowsTheSystemsText) {
    set_command("vesk-no-such-program-7c1e --flag %F", scratch.path());
    EXPECT_FALSE(launch_command("/x/out.avu"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const CapturedBox& box = boxes.boxes()[0];
    EXPECT_EQ(box.caption, START_FAILED_CAPTION);
    EXPECT_TRUE(box.owner_null);
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_FALSE(box.text.empty());
    // The box carries the system's own text for a missing file, as FormatMessage gives it.
    EXPECT_EQ(box.text, system_text(ERROR_FILE_NOT_FOUND));
}

TEST_F(Launch, MissingWorkingDirectoryShowsTheSystemsText) {
    set_command(child_command(record_path, "-"), scratch / "missing");
    EXPECT_FALSE(launch_command("/x/out.avu"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, START_FAILED_CAPTION);
    EXPECT_FALSE(boxes.boxes()[0].text.empty());
    // No record means the child never ran.
    EXPECT_FALSE(file_exists(record_path));
}

// An output path the placeholders cannot hand over as it is: no process is
// started, and the failed start's box says why.
struct RefusedPath {
    // The label names each case in the test output through PrintTo.
    const char* label;
    std::string output_path;
    std::string text;
};

void PrintTo(const RefusedPath& c, std::ostream* out) {
    *out << c.label;
}

const char PATH_TOO_LONG_TEXT[] = "出力ファイルのパスが長すぎます（767 バイトまで）";
const char NAME_TOO_LONG_TEXT[] = "出力ファイルの名前が長すぎます（拡張子を除いて 127 バイトまで）";
const char EXTENSION_TOO_LONG_TEXT[] = "出力ファイルの拡張子が長すぎます（7 バイトまで）";
const char QUOTE_TEXT[] = "出力ファイルのパスに \" が含まれています";

class LaunchRefusal : public Launch, public testing::WithParamInterface<RefusedPath> {
  protected:
    void TearDown() override {
        // Lets a child go that a faulty launcher started after all.
        std::ofstream(hold_path) << "go\n";
        if (file_exists(record_path)) {
            EXPECT_TRUE(wait_until([&] { return file_exists(record_path + ".done"); }));
        }
    }
    // With a real hold path, a child started by mistake stays alive and waiting, so processes_with
    // can still find it after the launch call returns.
    std::string hold_path = scratch / "hold";
};

TEST_P(LaunchRefusal, NothingStartsAndTheBoxNamesTheReason) {
    const RefusedPath& c = GetParam();
    // Both "%F" and %r use the output path, so each limit on the path, the name and the extension
    // applies.
    set_command(child_command(record_path, hold_path) + " \"%F\" %r", scratch.path());
    EXPECT_FALSE(launch_command(c.output_path.c_str()));
    // A started child would still be holding, with the record path in its
    // command line.
    EXPECT_EQ(processes_with(record_path), 0);
    EXPECT_FALSE(file_exists(record_path));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const CapturedBox& box = boxes.boxes()[0];
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, START_FAILED_CAPTION);
    EXPECT_TRUE(box.owner_null);
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONERROR));
}

// Traced lengths: "/no/" + 756 + "/out.avu" is 768 bytes, and the second name has 128 bytes before
// its extension. "a.b" + 197 is a 200-byte name, which shows that only the last dot starts the
// extension. ".avu1234" is an 8-byte extension counting its dot. A quote is refused in the name
// and in the directory alike.
INSTANTIATE_TEST_SUITE_P(
    Paths, LaunchRefusal,
    testing::Values(
        RefusedPath{"path_of_768", "/no/" + std::string(756, 'd') + "/out.avu", PATH_TOO_LONG_TEXT},
        RefusedPath{"name_of_128", "/no/such/" + std::string(128, 'n') + ".avu",
                    NAME_TOO_LONG_TEXT},
        RefusedPath{"name_of_200_with_dots", "/no/such/a.b" + std::string(197, 'n') + ".avu",
                    NAME_TOO_LONG_TEXT},
        RefusedPath{"extension_of_8", "/no/such/out.avu1234", EXTENSION_TOO_LONG_TEXT},
        RefusedPath{"quote_in_name", "/no/such/x\" --evil \"y.avu", QUOTE_TEXT},
        RefusedPath{"quote_in_directory", "/no/su\"ch/out.avu", QUOTE_TEXT}));

TEST_F(Launch, PathAtEveryLimitReachesTheCommandWhole) {
    // 767 bytes: a name of 127 bytes holding a dot of its own, a 7-byte
    // extension, and a directory of what is left.
    const std::string name = "a.b" + std::string(124, 'n');
    const std::string output_path = "/no/" + std::string(628, 'd') + "/" + name + ".avu123";
    // 4 + 628 + 1 + 127 + 7 = 767, with each part at its limit.
    ASSERT_EQ(output_path.size(), 767u);
    ChildRecord record;
    launch_and_read(child_command(record_path, "-") + " \"%F\" %r %f", scratch.path(), output_path,
                    &record);
    // %r drops only the final extension, so the dot inside the name stays, while %f keeps the
    // whole file name.
    EXPECT_EQ(record.args, (std::vector<std::string>{output_path, name, name + ".avu123"}));
}

// The path breaks every limit and holds a quote, yet the template uses only %W and %%. So the
// launch goes ahead, and "100%%" reaches the child as "100%".
TEST_F(Launch, FaultyPathIsNoReasonToRefuseATemplateThatDoesNotUseIt) {
    ChildRecord record;
    launch_and_read(child_command(record_path, "-") + " %W 100%%", scratch.path(),
                    "/no/such/x\"y" + std::string(300, 'n') + ".abcdefghij", &record);
    EXPECT_EQ(record.args, (std::vector<std::string>{scratch.path(), "100%"}));
}

}  // namespace
}  // namespace launcher_test
