// vesk_srv's resources on POSIX: what the Windows build links as its resource
// file (dialog 102, Japanese), handed to the platform when the module loads.
#include "settings/dialog_template.h"
#include "vesk_win32_ext.h"

extern "C" void vesk_module_resources(HINSTANCE module) {
    const DialogTemplateBytes dialog = settings_dialog_template();
    vesk_register_resource(module, MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), VESK_RT_DIALOG,
                           SETTINGS_DIALOG_LANGUAGE, dialog.data, static_cast<DWORD>(dialog.size));
}
