// The layer's dialog machinery under dialog 102, with dialog procedures of
// the test's own: item functions, number parsing, the up-down control, the
// edit control's typing, drop handles and the modal loop's ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "dialog_fixture.h"
#include "dialog_script.h"
#include "settings/dialog_template.h"
#include "tests/support/case_name.h"

namespace {

using test_support::case_name;
using test_support::name_part;

// Claims only WM_INITDIALOG and handles nothing else, so a Cancel command goes unanswered;
// ADialogThatIgnoresEscapeIsStillEnded shows the layer ends the dialog with IDCANCEL anyway.
INT_PTR CALLBACK passive_proc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

// Ends the dialog while it is still being set up, with the init parameter as its result, so
// run(ending_proc, 77) returns 77.
INT_PTR CALLBACK ending_proc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) EndDialog(dialog, static_cast<INT_PTR>(lParam));
    return message == WM_INITDIALOG;
}

// Buttons end the dialog with their own id.
INT_PTR CALLBACK button_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    // Mapping OK to 100 and Cancel to 200 shows which button ended the dialog, and sets both apart
    // from the bare IDCANCEL that passive_proc yields.
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL))
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 100 : 200);
    return message == WM_INITDIALOG;
}

class DialogLayerTest : public DialogTest {
  protected:
    // Shows dialog 102 of this test binary modally with no owner, and passes init to WM_INITDIALOG
    // as lParam.
    static INT_PTR run(DLGPROC procedure, LPARAM init = 0) {
        return DialogBoxParamA(test_instance(), MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), nullptr,
                               procedure, init);
    }
};

TEST_F(DialogLayerTest, EndDialogDuringInitReturnsItsValue) {
    // The script is installed but never gets a turn, because a dialog ended during WM_INITDIALOG
    // returns before its loop runs.
    DialogScript script;
    EXPECT_EQ(run(ending_proc, 77), 77);
    EXPECT_EQ(script.turns(), 0);
}

TEST_F(DialogLayerTest, WithoutADriverTheDialogIsEscaped) {
    // No script is alive, so no driver takes turns and the layer escapes the dialog; button_proc
    // turns that Cancel into 200.
    EXPECT_EQ(run(button_proc), 200);
}

TEST_F(DialogLayerTest, ADialogThatIgnoresEscapeIsStillEnded) {
    EXPECT_EQ(run(passive_proc), IDCANCEL);
}

TEST_F(DialogLayerTest, MissingResourceOrOwnerFails) {
    // An unknown resource id fails with -1 and sets the error code.
    EXPECT_EQ(DialogBoxParamA(test_instance(), MAKEINTRESOURCEA(999), nullptr, passive_proc, 0),
              -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // An owner handle that is no window also fails, but with 0 rather than -1.
    EXPECT_EQ(
        DialogBoxParamA(test_instance(), MAKEINTRESOURCEA(SETTINGS_DIALOG_ID),
                        reinterpret_cast<HWND>(static_cast<intptr_t>(0x7ffffff0)), passive_proc, 0),
        0);
}

TEST_F(DialogLayerTest, ControlsAreListedInTemplateOrder) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            // There is room for 32 entries and the template has 26 controls, so the returned count
            // is the whole list.
            VeskDialogControl controls[32];
            ASSERT_EQ(vesk_dialog_controls(dialog, controls, 32), 26u);
            EXPECT_EQ(controls[0].id, IDOK);
            EXPECT_STREQ(controls[0].class_name, "BUTTON");
            // Index 5 is the buffer-count edit and index 6 is the up-down after it, in template
            // order.
            EXPECT_EQ(controls[5].id, ID_BUFFER_COUNT);
            EXPECT_STREQ(controls[5].class_name, "EDIT");
            EXPECT_NE(controls[5].style & ES_NUMBER, 0u);
            EXPECT_STREQ(controls[6].class_name, "msctls_updown32");
            EXPECT_EQ(controls[10].ex_style & WS_EX_ACCEPTFILES,
                      static_cast<DWORD>(WS_EX_ACCEPTFILES));
            // The last control, a group box, has no id of its own (-1).
            EXPECT_EQ(controls[25].id, -1);
            // The listed handles are real windows: GetDlgCtrlID maps entry 3 back to its id, and
            // an unknown id finds no item.
            EXPECT_EQ(GetDlgCtrlID(controls[3].window), ID_USE_SSE2);
            EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
        })
        .press(IDOK);
    EXPECT_EQ(run(button_proc), 100);
}

// One GetDlgItemInt case: the text put into the edit, the signedness asked for, and the value and
// success flag expected.
struct IntCase {
    const char* text;
    BOOL is_signed;
    UINT value;
    BOOL translated;
};

// The same name feeds PrintTo and the instantiation's name generator.
std::string name_of(const IntCase& c) {
    return case_name({c.is_signed ? "signed" : "unsigned", "text", name_part(c.text)});
}
void PrintTo(const IntCase& c, std::ostream* out) {
    *out << name_of(c);
}

class DlgItemIntTest : public DialogLayerTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(DlgItemIntTest, ParsesAsDocumented) {
    const IntCase& c = GetParam();
    DialogScript script;
    script
        .then([&c](HWND dialog) {
            // The text is set directly rather than typed, so every character reaches the edit.
            SetDlgItemTextA(dialog, ID_WORK_DIR, c.text);
            // 2 is neither TRUE nor FALSE, so the check below proves that the call wrote the flag.
            BOOL translated = 2;
            EXPECT_EQ(GetDlgItemInt(dialog, ID_WORK_DIR, &translated, c.is_signed), c.value)
                << c.text;
            EXPECT_EQ(translated, c.translated) << c.text;
            // A null flag pointer must leave the parsed value unchanged.
            EXPECT_EQ(GetDlgItemInt(dialog, ID_WORK_DIR, nullptr, c.is_signed), c.value) << c.text;
        })
        .press(IDOK);
    run(button_proc);
}

// Leading spaces are skipped and parsing stops at the first non-digit, so "12abc" gives 12 and
// "1,000" gives 1, both as successes. Empty or letter-only text, a minus sign when unsigned, and
// values past the range (4294967296 unsigned, 2147483648 signed) give 0 and failure, while INT_MIN
// still fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DlgItemIntTest,
    ::testing::Values(IntCase{"12", FALSE, 12, TRUE}, IntCase{"   7", FALSE, 7, TRUE},
                      IntCase{"12abc", FALSE, 12, TRUE}, IntCase{"", FALSE, 0, FALSE},
                      IntCase{"abc", FALSE, 0, FALSE}, IntCase{"-5", FALSE, 0, FALSE},
                      IntCase{"-5", TRUE, static_cast<UINT>(-5), TRUE},
                      IntCase{"4294967295", FALSE, 4294967295u, TRUE},
                      IntCase{"4294967296", FALSE, 0, FALSE}, IntCase{"2147483648", TRUE, 0, FALSE},
                      IntCase{"-2147483648", TRUE, static_cast<UINT>(INT_MIN), TRUE},
                      IntCase{"1,000", FALSE, 1, TRUE}),
    [](const auto& info) { return name_of(info.param); });

TEST_F(DialogLayerTest, SetDlgItemIntWritesSignedOrUnsigned) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            // The same bits, -3 cast to UINT, print as "-3" when signed and as 4294967293 (2^32 -
            // 3) when unsigned.
            SetDlgItemInt(dialog, ID_WORK_DIR, static_cast<UINT>(-3), TRUE);
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "-3");
            SetDlgItemInt(dialog, ID_WORK_DIR, static_cast<UINT>(-3), FALSE);
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "4294967293");
        })
        .press(IDOK);
    run(button_proc);
}

TEST_F(DialogLayerTest, UpDownClampsAndWritesItsBuddy) {
    DialogScript script;
    script
        .then([](HWND dialog) {
            // The up-down's buddy is the buffer-count edit, so setting its position rewrites that
            // edit's text.
            HWND spin = item(dialog, ID_BUFFER_SPIN);
            EXPECT_EQ(SendMessageA(spin, UDM_GETBUDDY, 0, 0),
                      reinterpret_cast<LRESULT>(item(dialog, ID_BUFFER_COUNT)));
            SendMessageA(spin, UDM_SETRANGE32, 0, 5000);
            SendMessageA(spin, UDM_SETPOS32, 0, 1234);
            EXPECT_EQ(text_of(dialog, ID_BUFFER_COUNT), "1,234");  // no UDS_NOTHOUSANDS
            // 9999 lies above the range of 0..5000 set above, so it is clamped and reads back as
            // 5000 with no error.
            SendMessageA(spin, UDM_SETPOS32, 0, 9999);
            BOOL error = TRUE;
            EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 5000);
            EXPECT_FALSE(error);
            // Pasted text that is no number leaves the buddy's text unreadable, and UDM_GETPOS32
            // reports this through its error flag.
            paste_into(dialog, ID_BUFFER_COUNT, "x");
            SendMessageA(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error));
            EXPECT_TRUE(error);
            // After typing 42 the position reads 42 again, with no error.
            type_into(dialog, ID_BUFFER_COUNT, "42");
            EXPECT_EQ(SendMessageA(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 42);
            EXPECT_FALSE(error);
        })
        .press(IDOK);
    run(button_proc);
}

TEST_F(DialogLayerTest, BackspaceRemovesWholeDoubleByteCharacters) {
    // Under code page 932 some bytes lead two-byte characters; the fixture's TearDown sets UTF-8
    // back.
    ASSERT_TRUE(vesk_set_ansi_code_page(932));
    DialogScript script;
    script
        .then([](HWND dialog) {
            type_into(dialog, ID_WORK_DIR, "a\x95\x5C\x82\xA0");
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "a\x95\x5C\x82\xA0");
            HWND box = item(dialog, ID_WORK_DIR);
            // WM_CHAR 0x08 is a backspace with a repeat count of 1. The expectations show each one
            // removes two bytes, so no lead byte is left alone.
            SendMessageA(box, WM_CHAR, 0x08, 1);
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "a\x95\x5C");
            SendMessageA(box, WM_CHAR, 0x08, 1);
            EXPECT_EQ(text_of(dialog, ID_WORK_DIR), "a");
        })
        .press(IDOK);
    run(button_proc);
}

TEST_F(DialogLayerTest, GetTextNeverEndsOnALeadByte) {
    ASSERT_TRUE(vesk_set_ansi_code_page(932));
    DialogScript script;
    script
        .then([](HWND dialog) {
            SetDlgItemTextA(dialog, ID_WORK_DIR, "ab\x82\xA0");
            char buffer[8];
            // A buffer of 4 holds 3 bytes and the terminator. The third byte would start a
            // two-byte character without its trail, so only "ab" is copied and 2 is returned.
            EXPECT_EQ(GetDlgItemTextA(dialog, ID_WORK_DIR, buffer, 4), 2u);
            EXPECT_STREQ(buffer, "ab");
            // A buffer of 5 takes all 4 bytes.
            EXPECT_EQ(GetWindowTextA(item(dialog, ID_WORK_DIR), buffer, 5), 4);
            EXPECT_STREQ(buffer, "ab\x82\xA0");
            // An unknown item copies nothing but still writes the terminator, which leaves an
            // empty string.
            EXPECT_EQ(GetDlgItemTextA(dialog, 4242, buffer, 5), 0u);
            EXPECT_STREQ(buffer, "");
        })
        .press(IDOK);
    run(button_proc);
}

// The modal loop keeps serving the thread's other windows: a message sent
// from another thread and one posted on this thread both reach their window
// while the dialog lasts.
std::atomic<int> g_served{0};

// Counts each WM_APP + 7 it gets and answers 99, so the sending thread can see that its message
// was served.
LRESULT CALLBACK counting_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 7) {
        ++g_served;
        return 99;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// What the driver keeps between turns: the window to post to, a bound on the wait, and whether the
// post is done.
struct ServingDriver {
    HWND other = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool posted = false;
};

// Every turn returns TRUE, because a driver that returns FALSE walks away and the dialog is
// escaped before the messages are served.
BOOL serving_driver(void* context, HWND dialog) {
    auto* driver = static_cast<ServingDriver*>(context);
    if (!driver->posted) {
        // This puts a message in the thread's queue that only the dialog's own loop can deliver.
        PostMessageA(driver->other, WM_APP + 7, 0, 0);
        driver->posted = true;
        return TRUE;
    }
    // Waits for both the posted and the sent message. The deadline ends the wait, so a loop that
    // never serves them still finishes with a failed count.
    if (g_served < 2 && std::chrono::steady_clock::now() < driver->deadline)
        return TRUE;  // next turn
    // Clicking OK makes button_proc end the dialog with 100.
    vesk_dialog_click(GetDlgItem(dialog, IDOK));
    return TRUE;
}

TEST_F(DialogLayerTest, TheModalLoopServesTheThreadsOtherWindows) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = counting_proc;
    window_class.hInstance = test_instance();
    window_class.lpszClassName = "dialog_layer_counting";
    ASSERT_NE(RegisterClassExA(&window_class), 0);
    // A message-only window on this thread, which the modal loop must serve while it runs.
    HWND other = CreateWindowExA(0, "dialog_layer_counting", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, test_instance(), nullptr);
    ASSERT_NE(other, nullptr);
    g_served = 0;
    ServingDriver driver{other, std::chrono::steady_clock::now() + std::chrono::seconds(30), false};
    DWORD_PTR answer = 0;
    // The sender blocks until this thread dispatches its message, which only the modal loop can
    // do; the 30-second timeout bounds the wait.
    std::thread sender(
        [&] { SendMessageTimeoutA(other, WM_APP + 7, 0, 0, SMTO_NORMAL, 30000, &answer); });
    // The driver is installed before run and cleared after it, so it covers the whole modal loop.
    vesk_set_dialog_driver(serving_driver, &driver);
    EXPECT_EQ(run(button_proc), 100);
    vesk_set_dialog_driver(nullptr, nullptr);
    sender.join();
    EXPECT_EQ(g_served, 2);
    EXPECT_EQ(answer, 99u);
    DestroyWindow(other);
    UnregisterClassA("dialog_layer_counting", test_instance());
}

// Leaves every message to the default procedure, so the default handling keeps and cuts the window
// text.
LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Any window's text, not only a control's, is cut whole characters at a time.
TEST_F(DialogLayerTest, PlainWindowTextIsCutWithoutALoneLeadByte) {
    ASSERT_TRUE(vesk_set_ansi_code_page(932));
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = plain_proc;
    window_class.hInstance = test_instance();
    window_class.lpszClassName = "dialog_layer_plain";
    ASSERT_NE(RegisterClassExA(&window_class), 0);
    HWND window = CreateWindowExA(0, "dialog_layer_plain", "\x95\x5C\x95\x5C", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, test_instance(), nullptr);
    ASSERT_NE(window, nullptr);
    char buffer[8];
    // A buffer of 4 could take 3 bytes, but the expectations show the third would be a lone lead
    // byte, so 2 are copied.
    EXPECT_EQ(GetWindowTextA(window, buffer, 4), 2);
    EXPECT_STREQ(buffer, "\x95\x5C");
    EXPECT_EQ(GetWindowTextA(window, buffer, 5), 4);
    DestroyWindow(window);
    UnregisterClassA("dialog_layer_plain", test_instance());
}

// The drop handle as a receiver sees it.
std::vector<std::string> g_dropped;
// These globals hold what drop_reader saw, because it runs inside the dialog and the test checks
// the values after run returns.
UINT g_needed = 0;
UINT g_short_copy = 0;
std::string g_short_text;
// The edit's own procedure, saved when drop_reader takes its place, so every other message can be
// forwarded to it.
WNDPROC g_edit_procedure = nullptr;

LRESULT CALLBACK drop_reader(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DROPFILES)
        return CallWindowProcA(g_edit_procedure, box, message, wParam, lParam);
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    // Index 0xFFFFFFFF asks for the number of dropped files.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char path[64];
        DragQueryFileA(drop, i, path, sizeof path);
        g_dropped.push_back(path);
    }
    // With no buffer, the call returns the length the first path needs without its terminator:
    // "/a/one.avs" is 10 bytes.
    g_needed = DragQueryFileA(drop, 0, nullptr, 0);
    char small[4];
    // A 4-byte buffer takes 3 bytes plus the terminator, so the copy is cut to "/a/" and 3 is
    // returned.
    g_short_copy = DragQueryFileA(drop, 0, small, sizeof small);
    g_short_text = small;
    // An index equal to the count is past the last file and gives 0.
    EXPECT_EQ(DragQueryFileA(drop, count, small, sizeof small), 0u);
    DragFinish(drop);
    // After DragFinish the handle no longer answers, so even the count query gives 0.
    EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u) << "a finished handle is gone";
    return 0;
}

TEST_F(DialogLayerTest, DropHandlesGiveCountNamesAndSizes) {
    g_dropped.clear();
    DialogScript script;
    script
        .then([](HWND dialog) {
            // The edit is subclassed in the first step, before the drop, so drop_reader reads the
            // WM_DROPFILES it receives.
            g_edit_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
                item(dialog, ID_WORK_DIR), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(drop_reader)));
            drop_on(dialog, ID_WORK_DIR, {"/a/one.avs", "/b/two.avs", "/c/three.avs"});
        })
        .press(IDOK);
    run(button_proc);
    // The names come back in the order they were dropped.
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/a/one.avs", "/b/two.avs", "/c/three.avs"}));
    EXPECT_EQ(g_needed, 10u);
    EXPECT_EQ(g_short_copy, 3u);
    EXPECT_EQ(g_short_text, "/a/");
}

}  // namespace
