// A host that never called InitCommonControlsEx: the up-down class does not
// exist, so dialog 102 cannot be created. func_config still answers TRUE and
// the settings stay as they were. This runs in its own process, since a class
// once registered stays for the process's life.
#include <gtest/gtest.h>

#include <cstring>

#include "dialog_fixture.h"
#include "dialog_script.h"
#include "settings/dialog_template.h"
#include "settings/server_settings.h"

namespace {

TEST(NoCommonControls, FuncConfigAnswersTrueAndChangesNothing) {
    vesk_module_resources(test_instance());
    ServerSettings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.buffer_count = 11;
    settings.use_mmx = 2;
    std::strcpy(settings.work_dir, "/kept");
    ASSERT_EQ(func_config_set(&settings, SETTINGS_BLOCK_SIZE), SETTINGS_BLOCK_SIZE);
    ServerSettings before;
    func_config_get(&before, SETTINGS_BLOCK_SIZE);

    DialogScript script;
    script.then([](HWND dialog) { type_into(dialog, ID_BUFFER_COUNT, "3"); }).press(IDOK);
    EXPECT_EQ(func_config(nullptr, test_instance()), TRUE);

    ServerSettings after;
    func_config_get(&after, SETTINGS_BLOCK_SIZE);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(script.turns(), 0) << "the dialog must never have opened";
}

TEST(NoCommonControls, DialogBoxFailsWithMinusOne) {
    vesk_module_resources(test_instance());
    DialogScript script;
    EXPECT_EQ(DialogBoxParamA(
                  test_instance(), MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), nullptr,
                  [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0),
              -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(script.turns(), 0);
}

}  // namespace
