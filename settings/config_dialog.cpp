// The plug-in table's func_config: the configuration dialog, shown modally.
#include "dialog_template.h"
#include "server_settings.h"
#include "settings_dialog.h"

// The up-down control's class is the host's to register (the common
// controls); without it the dialog cannot be created and the settings stay as
// they were. The host sees TRUE either way.
BOOL func_config(HWND owner, HINSTANCE instance) {
    DialogBoxParamA(instance, MAKEINTRESOURCEA(SETTINGS_DIALOG_ID), owner, settings_dialog_proc, 0);
    return TRUE;
}
