// The README's synopsis of each command against the built tool: every option
// it names is one the command takes, and every option the command's --help
// lists is in it, so the README cannot drift from the tool.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/format_table.h"
#include "scratch_files.h"

namespace {

using test_support::ChildProcess;
using test_support::read_file;
using test_support::ScratchDirectory;

std::set<std::string> options_in(const std::string& text) {
    static const std::regex option(R"((^|[\s\[|,])(--[a-z0-9][a-z0-9-]*|-o)\b)");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        found.insert((*it)[2]);
    return found;
}

// The synopsis block of the README: the ```sh block under "## The tool",
// each "vesk COMMAND" line with its indented continuation lines.
std::map<std::string, std::string> readme_synopses() {
    std::ifstream file(README_PATH);
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    std::map<std::string, std::string> synopses;
    const size_t section = text.find("\n## The tool\n");
    if (section == std::string::npos) return synopses;
    const size_t start = text.find("```sh\n", section);
    const size_t end = text.find("```\n", start + 6);
    if (start == std::string::npos || end == std::string::npos) return synopses;
    std::istringstream block(text.substr(start + 6, end - start - 6));
    std::string command;
    for (std::string line; std::getline(block, line);) {
        if (line.rfind("vesk ", 0) == 0) {
            const size_t space = line.find(' ', 5);
            command = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        }
        synopses[command] += line + "\n";
    }
    return synopses;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun run_tool(const std::vector<std::string>& args) {
    const ScratchDirectory scratch;
    std::vector<std::string> argv{VESK_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool;
    tool.output_file = scratch / "stdout";
    ToolRun run;
    // A configuration directory of the test's own: `config --show` reads it.
    if (!tool.start(argv, {"VESK_CONFIG_DIR=" + scratch.path()})) return run;
    tool.close_input();
    run.status = tool.wait_exit(60 * 1000);
    run.out = read_file(scratch / "stdout");
    run.err = tool.error_output();
    return run;
}

class ReadmeSynopsisTest : public testing::TestWithParam<std::string> {};

TEST_P(ReadmeSynopsisTest, NamesEveryOptionOfTheCommandAndNoOther) {
    const std::string command = GetParam();
    const std::map<std::string, std::string> synopses = readme_synopses();
    const auto synopsis = synopses.find(command);
    ASSERT_NE(synopsis, synopses.end()) << "no synopsis of vesk " << command << " in README.md";
    const std::set<std::string> in_readme = options_in(synopsis->second);

    const ToolRun help = run_tool({command, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // The option lines of the usage: those that begin with an option.
    std::string option_lines;
    std::istringstream usage(help.out);
    for (std::string line; std::getline(usage, line);)
        if (std::regex_search(line, std::regex(R"(^\s+-)"))) option_lines += line + "\n";
    std::set<std::string> in_help = options_in(option_lines);
    ASSERT_FALSE(in_help.empty()) << help.out;

    for (const std::string& option : in_help)
        EXPECT_TRUE(in_readme.count(option))
            << option << " of vesk " << command << " --help is missing from the README's synopsis";
    for (const std::string& option : in_readme) {
        EXPECT_TRUE(in_help.count(option))
            << option << " in the README's synopsis of vesk " << command << " is not in its --help";
        // And the command itself takes it: never "unknown option".
        const ToolRun tried = run_tool({command, option});
        EXPECT_EQ(tried.err.find("unknown option"), std::string::npos)
            << "vesk " << command << " " << option << ": " << tried.err;
    }
}

// The usage is read on an 80-column terminal: no line of it runs past 79.
TEST_P(ReadmeSynopsisTest, TheCommandsHelpFitsEightyColumns) {
    const ToolRun help = run_tool({GetParam(), "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream usage(help.out);
    for (std::string line; std::getline(usage, line);)
        EXPECT_LE(line.size(), 79u) << "vesk " << GetParam() << " --help: " << line;
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadmeSynopsisTest,
                         testing::Values("serve", "read", "info", "config"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The synopsis names the formats `vesk read --format` takes: every row of
// the format table, and no other.
TEST(ReadmeSynopsis, ReadNamesEveryFormatOfTheTable) {
    const std::map<std::string, std::string> synopses = readme_synopses();
    ASSERT_TRUE(synopses.count("read"));
    std::smatch list;
    const std::string& read = synopses.at("read");
    ASSERT_TRUE(std::regex_search(read, list, std::regex(R"(\[--format ([a-z0-9|-]+)\])"))) << read;
    std::set<std::string> in_readme;
    std::istringstream names(list[1].str());
    for (std::string name; std::getline(names, name, '|');) in_readme.insert(name);
    std::set<std::string> in_table;
    for (const FormatInfo& row : FORMAT_TABLE) in_table.insert(row.read_name);
    EXPECT_EQ(in_readme, in_table) << list[0];
}

TEST(ReadmeSynopsis, TheVersionOptionExists) {
    const std::map<std::string, std::string> synopses = readme_synopses();
    ASSERT_TRUE(synopses.count("--version"));
    const ToolRun version = run_tool({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("vesk"), std::string::npos) << version.out;
}

}  // namespace
