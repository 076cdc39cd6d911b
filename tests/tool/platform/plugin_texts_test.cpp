// The plug-ins' own texts in English: every text the plug-ins' sources hold
// has its English, and the lines of message boxes keep the plug-in's words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool/platform/plugin_texts.h"
#include "tool/platform/tool_messages.h"

namespace {

bool has_non_ascii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// The string literals of one line of C++ (u"" and u8"" included), with
// their escapes undone, skipping a line that is only a comment.
std::vector<std::string> literals_of(const std::string& line) {
    std::vector<std::string> found;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 2, "//") == 0) return found;
    for (size_t at = 0; at < line.size(); ++at) {
        if (line.compare(at, 2, "//") == 0) break;  // a comment after the code
        if (line[at] == '\'') {                     // a character literal: '"' is not a string
            at = line.find('\'', at + (line[at + 1] == '\\' ? 3 : 2));
            if (at == std::string::npos) break;
            continue;
        }
        if (line[at] != '"') continue;
        std::string text;
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                const char escaped = line[++at];
                text.push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped);
            } else {
                text.push_back(line[at]);
            }
        }
        found.push_back(text);
    }
    return found;
}

// Every text of the plug-ins' sources that is not plain ASCII: what they can
// show the user in Japanese.
std::vector<std::string> plugin_texts_in_sources() {
    std::vector<std::string> texts;
    for (const char* room : {"server", "settings", "client", "common"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(VESK_SOURCE_DIR) + "/" + room)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);)
                for (const std::string& text : literals_of(line))
                    if (has_non_ascii(text)) texts.push_back(text);
        }
    }
    return texts;
}

TEST(PluginTextsTest, EveryJapaneseTextOfThePluginsHasItsEnglish) {
    const std::vector<std::string> texts = plugin_texts_in_sources();
    // The message boxes of the serving run, the launch and the dialog, and
    // the dialog's captions: a scan that finds far fewer has lost its way.
    EXPECT_GE(texts.size(), 25u);
    for (const std::string& text : texts) {
        const char* english = plugin_text_in_english(text);
        ASSERT_NE(english, nullptr) << "no English for \"" << text << "\"";
        EXPECT_FALSE(has_non_ascii(english)) << english;
        EXPECT_EQ(
            plugin_text_for_user(text),
            std::string(english) + " (" + text.substr(0, text.find_last_not_of("\r\n") + 1) + ")");
    }
}

TEST(PluginTextsTest, AnUnknownTextIsShownAsItIs) {
    for (const char* text : {"", "OK", "The system cannot find the file specified.",
                             "このファイル名は", "このファイル名は既に利用されていますか"}) {
        EXPECT_EQ(plugin_text_in_english(text), nullptr) << text;
        EXPECT_EQ(plugin_text_for_user(text), text);
    }
}

// The lines `vesk serve` and `vesk config` write for the plug-in's boxes:
// the caption (the system's "Error" for a box without one), then the text,
// each in English with the plug-in's words kept after it.
TEST(PluginTextsTest, AMessageBoxBecomesOneEnglishLineWithThePluginsWords) {
    const struct {
        const char* caption;
        const char* text;
        const char* line;
    } cases[] = {
        {"Error", "このファイル名は既に利用されています",
         "Error: a file of this name is already being served, by another export or to a reader "
         "that still holds an earlier one (このファイル名は既に利用されています)"},
        {"Error", "このファイル名は既に利用中です",
         "Error: a file of this name is already in use by another serving run "
         "(このファイル名は既に利用中です)"},
        {"Error", "コマンドが設定されていません",
         "Error: no command line is set: the command cannot run without one "
         "(コマンドが設定されていません)"},
        {"コマンドが実行できませんでした", "File not found.\r\n",
         "the command could not be started (コマンドが実行できませんでした): File not found."},
        {"コマンドが実行できませんでした", "出力ファイルのパスに \" が含まれています",
         "the command could not be started (コマンドが実行できませんでした): the output file's "
         "path holds a \" and cannot be handed to the command (出力ファイルのパスに \" が含まれて"
         "います)"},
        {nullptr, "/missing/dir/out.avu: No such file or directory",
         "vesk_srv: /missing/dir/out.avu: No such file or directory"},
        {"", nullptr, "vesk_srv: "},
    };
    for (const auto& c : cases) EXPECT_EQ(message_box_line(c.caption, c.text), c.line);
}

TEST(ToolMessagesTest, CountsTakeTheirNounsPlural) {
    EXPECT_EQ(count_of(0, "frame", "frames"), "0 frames");
    EXPECT_EQ(count_of(1, "frame", "frames"), "1 frame");
    EXPECT_EQ(count_of(2, "frame", "frames"), "2 frames");
    EXPECT_EQ(count_of(-1, "frame", "frames"), "-1 frames");
}

}  // namespace
