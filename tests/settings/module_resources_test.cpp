// The plug-in's resources come and go with the module, as they do with a
// DLL's image: dialog 102 exists for vesk_srv.auo's instance from its load to
// its unload, and nothing then points into the unloaded image.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/host_interface.h"
#include "dialog_script.h"
#include "settings/dialog_template.h"

namespace {

INT_PTR CALLBACK cancel_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 5);
    return message == WM_INITDIALOG;
}

TEST(ModuleResources, DialogExistsFromLoadToUnload) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    void* module = dlopen(VESK_SRV_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get_table =
        reinterpret_cast<GetOutputPluginTableFunction>(dlsym(module, "GetOutputPluginTable"));
    ASSERT_NE(get_table, nullptr);
    HINSTANCE instance = vesk_module_from_address(get_table());

    std::string caption;
    {
        DialogScript script;
        script
            .then([&caption](HWND dialog) {
                char text[64] = {};
                GetWindowTextA(dialog, text, sizeof text);
                caption = text;
            })
            .press(IDCANCEL);
        EXPECT_EQ(DialogBoxParamA(instance, MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), nullptr,
                                  cancel_proc, 0),
                  5);
    }
    EXPECT_EQ(caption, "vesk_srv の設定");

    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(
        DialogBoxParamA(instance, MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), nullptr, cancel_proc, 0),
        -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
