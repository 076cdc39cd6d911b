// The dialog's text fields: cuts to the fields' sizes that never split a
// double-byte character, files dropped on the path boxes, and the path boxes'
// subclassing, which ends with the dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog_fixture.h"
#include "dialog_script.h"
#include "settings/dialog_template.h"
#include "settings/server_settings.h"
#include "settings/settings_dialog.h"
#include "tests/support/case_name.h"

namespace {

using test_support::case_name;
using test_support::name_part;

ServerSettings stored() {
    ServerSettings settings;
    func_config_get(&settings, SETTINGS_BLOCK_SIZE);
    return settings;
}

void store_paths(const char* work_dir, const char* command) {
    ServerSettings settings = stored();
    std::strcpy(settings.work_dir, work_dir);
    std::strcpy(settings.command_line, command);
    ASSERT_EQ(func_config_set(&settings, SETTINGS_BLOCK_SIZE), SETTINGS_BLOCK_SIZE);
}

std::string repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

class DialogTextTest : public DialogTest {
  protected:
    void SetUp() override { store_paths("/old/dir", "enc.exe"); }
    static void open() { ASSERT_EQ(func_config(nullptr, test_instance()), TRUE); }
};

struct CutCase {
    UINT code_page;
    std::string text;      // put into both boxes
    size_t work_dir_kept;  // bytes stored of it
    size_t command_kept;
};

std::string name_of(const CutCase& c) {
    // The texts are long runs of one character after at most a short lead:
    // the code page, the length and the first bytes tell them apart.
    return case_name({"cp" + name_part(c.code_page),
                      name_part(static_cast<long long>(c.text.size())), "bytes",
                      name_part(c.text.substr(0, 3))});
}
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << name_of(c);
}

class TextCutTest : public DialogTextTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(TextCutTest, LongTextsAreCutWithoutSplittingACharacter) {
    const CutCase& c = GetParam();
    ASSERT_TRUE(vesk_set_ansi_code_page(c.code_page));
    DialogScript script;
    script
        .then([&c](HWND dialog) {
            paste_into(dialog, ID_WORK_DIR, c.text);
            paste_into(dialog, ID_COMMAND_LINE, c.text);
        })
        .press(IDOK);
    open();
    const ServerSettings after = stored();
    EXPECT_EQ(std::strlen(after.work_dir), c.work_dir_kept);
    EXPECT_EQ(std::strlen(after.command_line), c.command_kept);
    EXPECT_EQ(std::string(after.work_dir), c.text.substr(0, c.work_dir_kept));
    EXPECT_EQ(std::string(after.command_line), c.text.substr(0, c.command_kept));
    EXPECT_EQ(after.work_dir[SETTINGS_WORK_DIR_SIZE - 1], '\0');
    EXPECT_EQ(after.command_line[SETTINGS_COMMAND_LINE_SIZE - 1], '\0');
}

// "あ" is 0x82 0xA0 in code page 932 and three bytes in UTF-8; 0x95 0x5C (表)
// has a trail byte that is also a backslash.
INSTANTIATE_TEST_SUITE_P(Cases, TextCutTest,
                         ::testing::Values(CutCase{932, repeat("\x82\xA0", 600), 766, 1022},
                                           CutCase{932, "a" + repeat("\x82\xA0", 600), 767, 1023},
                                           CutCase{932, repeat("\x95\x5C", 700), 766, 1022},
                                           CutCase{932, repeat("x", 2000), 767, 1023},
                                           CutCase{932, repeat("\xB1", 2000), 767,
                                                   1023},  // half-width katakana: one byte each
                                           CutCase{65001, repeat("あ", 400), 765, 1023},
                                           CutCase{65001, "ab" + repeat("あ", 400), 767, 1022},
                                           CutCase{932, "short \x82\xA0", 8, 8}),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(DialogTextTest, TwoFilesDroppedOnTheWorkingDirectoryLeaveTheFirstPath) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            drop_on(dialog, ID_WORK_DIR, {"/in/first.avs", "/in/second.avs"});
        })
        .then([](HWND dialog) { EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "/in/first.avs"); })
        .press(IDOK);
    open();
    EXPECT_STREQ(stored().work_dir, "/in/first.avs");
    EXPECT_STREQ(stored().command_line, "enc.exe");
}

struct AppendCase {
    const char* command;
    const char* dropped;
    const char* result;
};

std::string name_of(const AppendCase& c) {
    return case_name({"command", name_part(c.command), "dropped", name_part(c.dropped)});
}
void PrintTo(const AppendCase& c, std::ostream* out) {
    *out << name_of(c);
}

class CommandDropTest : public DialogTextTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(CommandDropTest, APathDroppedOnTheCommandIsAppendedAsIs) {
    const AppendCase& c = GetParam();
    store_paths("/w", c.command);
    DialogScript script;
    script.then([&c](HWND dialog) {
              drop_on(dialog, ID_COMMAND_LINE, {c.dropped, "/ignored"});
          })
        .press(IDOK);
    open();
    EXPECT_STREQ(stored().command_line, c.result);
    EXPECT_STREQ(stored().work_dir, "/w");
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandDropTest,
                         ::testing::Values(AppendCase{"enc.exe -i ", "/in/a.avs",
                                                      "enc.exe -i /in/a.avs"},
                                           AppendCase{"enc.exe", "/in/a.avs", "enc.exe/in/a.avs"},
                                           AppendCase{"", "/in/a b.avs", "/in/a b.avs"}),
                         [](const auto& info) { return name_of(info.param); });

// The box may grow past the field by a drop; only the first 1023 bytes are stored.
TEST_F(DialogTextTest, ADropPastTheCommandFieldIsCutOnOk) {
    const std::string command = std::string(1000, 'c');
    const std::string path = "/" + std::string(99, 'p');
    DialogScript script;
    script.then([&](HWND dialog) { paste_into(dialog, ID_COMMAND_LINE, command); })
        .then([&](HWND dialog) { drop_on(dialog, ID_COMMAND_LINE, {path}); })
        .then([&](HWND dialog) { EXPECT_EQ(text_of(dialog, ID_COMMAND_LINE), command + path); })
        .press(IDOK);
    open();
    EXPECT_EQ(std::string(stored().command_line), (command + path).substr(0, 1023));
}

// A command box already longer than the field gives only its first 1023 bytes
// to a drop, so the box holds at most 1023 + 767 bytes afterwards.
TEST_F(DialogTextTest, ADropOnAnOverlongCommandKeepsItsFirst1023Bytes) {
    const std::string command = std::string(1100, 'c');
    const std::string path = "/" + std::string(900, 'p');
    DialogScript script;
    script.then([&](HWND dialog) { paste_into(dialog, ID_COMMAND_LINE, command); })
        .then([&](HWND dialog) { drop_on(dialog, ID_COMMAND_LINE, {path}); })
        .then([&](HWND dialog) {
            EXPECT_EQ(text_of(dialog, ID_COMMAND_LINE),
                      command.substr(0, 1023) + path.substr(0, 767));
        })
        .press(IDOK);
    open();
    EXPECT_EQ(std::string(stored().command_line), command.substr(0, 1023));
}

// A dropped path longer than the working-directory field is cut to 767 bytes.
TEST_F(DialogTextTest, ALongDroppedPathIsCutToTheField) {
    const std::string path = "/" + std::string(900, 'd');
    DialogScript script;
    script.then([&](HWND dialog) { drop_on(dialog, ID_WORK_DIR, {path}); }).press(IDOK);
    open();
    EXPECT_EQ(std::string(stored().work_dir), path.substr(0, 767));
}

TEST_F(DialogTextTest, OnlyThePathBoxesAcceptFiles) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            const char* path = "/x";
            EXPECT_FALSE(vesk_dialog_drop_files(item(dialog, ID_BUFFER_COUNT), &path, 1));
            EXPECT_FALSE(vesk_dialog_drop_files(item(dialog, ID_USE_MMX), &path, 1));
            EXPECT_TRUE(vesk_dialog_drop_files(item(dialog, ID_WORK_DIR), &path, 1));
        })
        .press(IDCANCEL);
    open();
}

// The path boxes run a procedure of the dialog's own while the dialog lasts
// (the one that takes dropped files), and the edit control's own procedure
// again from the dialog's WM_DESTROY on.
struct ProcedureWatch {
    LONG_PTR edit_class_procedure = 0;
    LONG_PTR during[2] = {};
    LONG_PTR after_destroy[2] = {};
    bool destroyed = false;
};
ProcedureWatch g_watch;

INT_PTR CALLBACK watching_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const INT_PTR result = settings_dialog_proc(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG) {
        g_watch.during[0] = GetWindowLongPtrA(GetDlgItem(dialog, ID_WORK_DIR), GWLP_WNDPROC);
        g_watch.during[1] = GetWindowLongPtrA(GetDlgItem(dialog, ID_COMMAND_LINE), GWLP_WNDPROC);
    } else if (message == WM_DESTROY) {
        g_watch.destroyed = true;
        g_watch.after_destroy[0] = GetWindowLongPtrA(GetDlgItem(dialog, ID_WORK_DIR), GWLP_WNDPROC);
        g_watch.after_destroy[1] =
            GetWindowLongPtrA(GetDlgItem(dialog, ID_COMMAND_LINE), GWLP_WNDPROC);
    }
    return result;
}

TEST_F(DialogTextTest, PathBoxesGetTheirProcedureBackOnDestroy) {
    HWND plain_edit = CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      test_instance(), nullptr);
    ASSERT_NE(plain_edit, nullptr);
    g_watch = {};
    g_watch.edit_class_procedure = GetWindowLongPtrA(plain_edit, GWLP_WNDPROC);
    DestroyWindow(plain_edit);

    DialogScript script;
    script.press(IDOK);
    EXPECT_EQ(DialogBoxParamA(test_instance(), MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), nullptr,
                              watching_proc, 0),
              1);
    ASSERT_NE(g_watch.edit_class_procedure, 0);
    EXPECT_NE(g_watch.during[0], g_watch.edit_class_procedure);
    EXPECT_NE(g_watch.during[0], 0);
    EXPECT_EQ(g_watch.during[1], g_watch.during[0]);
    ASSERT_TRUE(g_watch.destroyed);
    EXPECT_EQ(g_watch.after_destroy[0], g_watch.edit_class_procedure);
    EXPECT_EQ(g_watch.after_destroy[1], g_watch.edit_class_procedure);
}

}  // namespace
