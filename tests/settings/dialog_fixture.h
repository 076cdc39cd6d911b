// What the dialog suites share: the module that holds dialog 102 (this test
// binary, which registers its resources as the plug-in does at load), and a
// fixture that prepares the process as an editor does before it shows a
// plug-in's dialog.
#pragma once

#include <gtest/gtest.h>

#include "vesk_win32_ext.h"

// This test binary's module.
inline HINSTANCE test_instance() {
    static const char marker = 0;
    return vesk_module_from_address(&marker);
}

// The common controls initialised and the binary's resources registered once
// a suite; the ANSI code page back to UTF-8 after each test, since some tests
// switch it.
class DialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&controls));
        vesk_module_resources(test_instance());
    }
    void TearDown() override { vesk_set_ansi_code_page(65001); }
};
