// The configuration dialog as a user meets it: the dialog is opened through
// func_config from this binary's registered resource 102, and a script plays
// the user through the controls' own messages.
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

// Builds a record whose every byte not set below is 'r', so the tests that compare whole records
// also see whether the dialog or a cancel touches the bytes behind each string's terminator. The
// strings are copied with strcpy and must fit their fields.
ServerSettings make_settings(int32_t buffers, uint8_t run, uint8_t sse2, uint8_t mmx,
                             const char* work_dir, const char* command) {
    ServerSettings settings;
    // Remnants behind the strings' zeros: the dialog must not care, and a
    // cancel must leave them too.
    std::memset(&settings, 'r', sizeof settings);
    settings.buffer_count = buffers;
    settings.run_command = run;
    settings.use_sse2 = sse2;
    settings.use_mmx = mmx;
    std::strcpy(settings.work_dir, work_dir);
    std::strcpy(settings.command_line, command);
    // A zero in each field's last byte keeps both texts terminated within their fields, while the
    // 'r' remnants between a string's end and that byte stay in place.
    settings.work_dir[SETTINGS_WORK_DIR_SIZE - 1] = '\0';
    settings.command_line[SETTINGS_COMMAND_LINE_SIZE - 1] = '\0';
    settings.reserved = 0;
    return settings;
}

// Every test starts from code page 65001, which is UTF-8, so the caption and message texts below
// compare as UTF-8. It also starts from a known record: 6 buffers, the command switch off, both
// CPU flags on, "/work" and "enc.exe %F".
class SettingsDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        vesk_set_ansi_code_page(65001);
        store(make_settings(6, 0, 1, 1, "/work", "enc.exe %F"));
    }

    // An ASSERT inside a helper ends only the helper, not the test that called it.
    static void store(ServerSettings settings) {
        ASSERT_EQ(func_config_set(&settings, SETTINGS_BLOCK_SIZE), SETTINGS_BLOCK_SIZE);
    }
    static ServerSettings stored() {
        ServerSettings settings;
        func_config_get(&settings, SETTINGS_BLOCK_SIZE);
        return settings;
    }
    // func_config runs the dialog modally, so the script's steps run while this call waits. It
    // answers TRUE whether the dialog ends with OK or with cancel.
    static void open() { ASSERT_EQ(func_config(nullptr, test_instance()), TRUE); }
};

// The arguments are buffers, run, sse2 and mmx, so only SSE2 should show unchecked here.
TEST_F(SettingsDialogTest, ShowsTheStoredSettings) {
    store(make_settings(17, 1, 0, 1, "/work dir", "enc.exe -i %F"));
    DialogScript script;
    script
        .then([](HWND dialog) {
            EXPECT_EQ(IsDlgButtonChecked(dialog, ID_USE_MMX), static_cast<UINT>(BST_CHECKED));
            EXPECT_EQ(IsDlgButtonChecked(dialog, ID_USE_SSE2), static_cast<UINT>(BST_UNCHECKED));
            EXPECT_EQ(IsDlgButtonChecked(dialog, ID_RUN_COMMAND), static_cast<UINT>(BST_CHECKED));
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "/work dir");
            EXPECT_EQ(text_of(dialog, ID_COMMAND_LINE), "enc.exe -i %F");
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "17");
            int lower = 0, upper = 0;
            // UDM_GETRANGE32 writes both limits through the pointers passed as its two parameters.
            SendDlgItemMessageA(dialog, ID_BUFFER_SPIN, UDM_GETRANGE32,
                                reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
            EXPECT_EQ(lower, 1);
            EXPECT_EQ(upper, 32);
            char caption[64] = {};
            GetWindowTextA(dialog, caption, sizeof caption);
            EXPECT_STREQ(caption, "vesk_srv の設定");
        })
        .press(IDCANCEL);
    open();
    // Two turns are counted: the check step and the cancel press.
    EXPECT_EQ(script.turns(), 2);
}

TEST_F(SettingsDialogTest, CancelLeavesAllBytesUnchanged) {
    // The flag bytes 2 and 255 are neither 0 nor 1. An OK would store them as 1 (see FlagTest), so
    // the byte comparison shows that a cancel writes nothing back.
    store(make_settings(9, 2, 0, 255, "/w", "cmd"));
    const ServerSettings before = stored();
    DialogScript script;
    script
        .then([](HWND dialog) {
            click(dialog, ID_USE_MMX);
            click(dialog, ID_USE_SSE2);
            click(dialog, ID_RUN_COMMAND);
            type_into(dialog, ID_WORK_DIR, "/elsewhere");
            type_into(dialog, ID_COMMAND_LINE, "");
            type_into(dialog, ID_BUFFER_COUNT, "20");
            // Every control is changed, including a spin and a drop, before the cancel.
            vesk_dialog_spin(item(dialog, ID_BUFFER_SPIN), 3);
        })
        .then([](HWND dialog) { drop_on(dialog, ID_WORK_DIR, {"/dropped"}); })
        .press(IDCANCEL);
    open();
    const ServerSettings after = stored();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    // A cancel brings no message, even though the command box was emptied.
    EXPECT_TRUE(script.message_boxes().empty());
}

// The script ends without pressing any button, and the record must still match byte for byte, as
// after a cancel.
TEST_F(SettingsDialogTest, WalkingAwayIsACancel) {
    const ServerSettings before = stored();
    DialogScript script;
    script.then([](HWND dialog) { type_into(dialog, ID_BUFFER_COUNT, "3"); });
    open();
    const ServerSettings after = stored();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// A stored value of 6 is the count that make_settings wrote, which means the text was refused and
// the old count kept.
struct BufferCase {
    const char* typed;
    bool pasted;  // a paste gets past ES_NUMBER, typing does not
    int32_t stored;
};

// Gives each parameter a readable gtest case name built from how the text was entered and what the
// text was.
std::string name_of(const BufferCase& c) {
    return case_name({c.pasted ? "pasted" : "typed", name_part(c.typed)});
}
// gtest uses this to print the parameter in failure messages.
void PrintTo(const BufferCase& c, std::ostream* out) {
    *out << name_of(c);
}

class BufferCountTest : public SettingsDialogTest,
                        public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferCountTest, TakesOnlyCountsFromOneTo32) {
    const BufferCase& c = GetParam();
    // The command switch is off, so OK brings no command message, and any message box would have
    // come from the buffer count.
    store(make_settings(6, 0, 1, 1, "", ""));
    DialogScript script;
    script
        .then([&c](HWND dialog) {
            if (c.pasted) {
                paste_into(dialog, ID_BUFFER_COUNT, c.typed);
            } else {
                type_into(dialog, ID_BUFFER_COUNT, c.typed);
            }
        })
        .press(IDOK);
    open();
    EXPECT_EQ(stored().buffer_count, c.stored) << "box: \"" << c.typed << "\"";
    EXPECT_TRUE(script.message_boxes().empty());
}

// "4294967297" is 2^32 + 1, which would come out as 1 if cut to 32 bits; the expected 6 shows it
// is refused instead. Letters are pasted because typing them would be filtered out before reaching
// the box. "  12" shows that pasted leading spaces are still read as 12.
INSTANTIATE_TEST_SUITE_P(Cases, BufferCountTest,
                         ::testing::Values(BufferCase{"0", false, 6}, BufferCase{"33", false, 6},
                                           BufferCase{"1", false, 1}, BufferCase{"32", false, 32},
                                           BufferCase{"", false, 6}, BufferCase{"abc", true, 6},
                                           BufferCase{"x7", true, 6},
                                           BufferCase{"4294967297", false, 6},
                                           BufferCase{"  12", true, 12},
                                           BufferCase{"12", false, 12}),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(SettingsDialogTest, TypedLettersNeverReachTheBufferBox) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            // The box keeps only the digits, so "1a2-b" becomes "12".
            type_into(dialog, ID_BUFFER_COUNT, "1a2-b");
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "12");
        })
        .press(IDOK);
    open();
    EXPECT_EQ(stored().buffer_count, 12);
}

TEST_F(SettingsDialogTest, SpinArrowsStepWithinTheRange) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            HWND spin = item(dialog, ID_BUFFER_SPIN);
            // Starting from the stored 6, three steps up give 9.
            vesk_dialog_spin(spin, 3);
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "9");
            // Forty steps up stop at the upper limit of 32.
            vesk_dialog_spin(spin, 40);
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "32");
            // A typed value is where the arrows start from.
            type_into(dialog, ID_BUFFER_COUNT, "2");
            // From the typed 2, five steps down stop at the lower limit of 1.
            vesk_dialog_spin(spin, -5);
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "1");
            // Four steps up from 1 give 5, which OK then stores.
            vesk_dialog_spin(spin, 4);
        })
        .press(IDOK);
    open();
    EXPECT_EQ(stored().buffer_count, 5);
}

TEST_F(SettingsDialogTest, CommandSwitchedOnWithoutCommandIsStoredOff) {
    // The switch is off (run = 0), so the click turns it on. The command is then emptied, which is
    // the case that brings the message.
    store(make_settings(6, 0, 1, 1, "/old", "enc.exe"));
    DialogScript script;
    script
        .then([](HWND dialog) {
            click(dialog, ID_RUN_COMMAND);
            click(dialog, ID_USE_SSE2);
            type_into(dialog, ID_COMMAND_LINE, "");
            type_into(dialog, ID_WORK_DIR, "/new");
            type_into(dialog, ID_BUFFER_COUNT, "8");
        })
        .press(IDOK);
    open();
    ASSERT_EQ(script.message_boxes().size(), 1u);
    const ShownMessageBox& box = script.message_boxes()[0];
    EXPECT_EQ(box.text, "コマンドが設定されていません");
    EXPECT_EQ(box.caption, "Error");  // the default caption: none was given
    EXPECT_TRUE(box.owner_null);
    // The message has no owner window and uses only OK and the error icon.
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    const ServerSettings after = stored();
    // Only the switch is forced off. Every other edit from the same OK is stored as entered.
    EXPECT_EQ(after.run_command, 0);
    EXPECT_EQ(after.use_sse2, 0);
    EXPECT_EQ(after.use_mmx, 1);
    EXPECT_STREQ(after.work_dir, "/new");
    EXPECT_STREQ(after.command_line, "");
    EXPECT_EQ(after.buffer_count, 8);
    // The dialog closed after the message: nothing more was asked of the user.
    EXPECT_EQ(script.turns(), 2);
}

// What the record holds while the message is up: the flags and texts are
// written already, the switch goes off only once the message is dismissed, and
// the buffer count is read last.
ServerSettings g_while_message_shown;

// A message box handler that records the stored record at the moment the message is shown and
// dismisses the message with IDOK. It also stops the script from counting this box.
int note_settings_and_answer(void*, HWND, const char*, const char*, UINT) {
    g_while_message_shown = server_settings();
    return IDOK;
}

// The snapshot taken while the message is up shows the order of the OK handling. The switch is
// still 1 and the texts are already "/new" and "". The count is still the old 6. Afterwards the
// switch is 0 and the count is 9.
TEST_F(SettingsDialogTest, MessageComesAfterTheTextsAndBeforeTheBufferCount) {
    store(make_settings(6, 0, 1, 1, "/old", "enc.exe"));
    g_while_message_shown = ServerSettings{};
    DialogScript script;
    script
        .then([](HWND dialog) {
            click(dialog, ID_RUN_COMMAND);
            click(dialog, ID_USE_MMX);
            type_into(dialog, ID_COMMAND_LINE, "");
            type_into(dialog, ID_WORK_DIR, "/new");
            type_into(dialog, ID_BUFFER_COUNT, "9");
            // Taken over from the script for the message that OK brings.
            vesk_set_message_box_handler(note_settings_and_answer, nullptr);
        })
        .press(IDOK);
    open();
    EXPECT_EQ(g_while_message_shown.run_command, 1);
    EXPECT_EQ(g_while_message_shown.use_mmx, 0);
    EXPECT_STREQ(g_while_message_shown.work_dir, "/new");
    EXPECT_STREQ(g_while_message_shown.command_line, "");
    EXPECT_EQ(g_while_message_shown.buffer_count, 6);
    EXPECT_EQ(stored().run_command, 0);
    EXPECT_EQ(stored().buffer_count, 9);
}

TEST_F(SettingsDialogTest, CommandSwitchedOnWithCommandIsStored) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            click(dialog, ID_RUN_COMMAND);
            // A command given with the switch on is stored as typed, % signs included, and brings
            // no message.
            type_into(dialog, ID_COMMAND_LINE, "x264 -o %r.mkv %F");
        })
        .press(IDOK);
    open();
    EXPECT_TRUE(script.message_boxes().empty());
    EXPECT_EQ(stored().run_command, 1);
    EXPECT_STREQ(stored().command_line, "x264 -o %r.mkv %F");
}

// The byte written into all three flags, the check state each box must show, and the byte each
// flag holds after an untouched OK.
struct FlagCase {
    uint8_t stored;
    UINT shown;
    uint8_t after_ok;
};

std::string name_of(const FlagCase& c) {
    return case_name({"stored", name_part(c.stored)});
}
void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << name_of(c);
}

class FlagTest : public SettingsDialogTest, public ::testing::WithParamInterface<FlagCase> {};

// Every nonzero flag is set, so it shows checked and an untouched OK keeps it
// on, stored as 1.
TEST_P(FlagTest, NonzeroFlagsShowCheckedAndStoreOne) {
    const FlagCase& c = GetParam();
    // The same byte goes into all three flags. The command "cmd" is not empty, so a nonzero run
    // flag passes OK without a message.
    store(make_settings(6, c.stored, c.stored, c.stored, "/w", "cmd"));
    DialogScript script;
    script
        .then([&c](HWND dialog) {
            for (int id : {ID_USE_MMX, ID_USE_SSE2, ID_RUN_COMMAND})
                EXPECT_EQ(IsDlgButtonChecked(dialog, id), c.shown) << "control " << id;
        })
        .press(IDOK);
    open();
    const ServerSettings after = stored();
    EXPECT_EQ(after.use_mmx, c.after_ok);
    EXPECT_EQ(after.use_sse2, c.after_ok);
    EXPECT_EQ(after.run_command, c.after_ok);
}

// 0 stays 0, while 1, 2 and 255 each show checked and come back as 1.
INSTANTIATE_TEST_SUITE_P(Cases, FlagTest,
                         ::testing::Values(FlagCase{0, BST_UNCHECKED, 0},
                                           FlagCase{1, BST_CHECKED, 1}, FlagCase{2, BST_CHECKED, 1},
                                           FlagCase{255, BST_CHECKED, 1}),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(SettingsDialogTest, TogglingFlagsStoresZeroOrOne) {
    // One click turns each flag over: mmx 255 and sse2 2 become 0, and run 0 becomes 1. "cmd" lets
    // the switch stay on.
    store(make_settings(6, 0, 2, 255, "/w", "cmd"));
    DialogScript script;
    script
        .then([](HWND dialog) {
            click(dialog, ID_USE_MMX);
            click(dialog, ID_USE_SSE2);
            click(dialog, ID_RUN_COMMAND);
        })
        .press(IDOK);
    open();
    EXPECT_EQ(stored().use_mmx, 0);
    EXPECT_EQ(stored().use_sse2, 0);
    EXPECT_EQ(stored().run_command, 1);
}

}  // namespace
