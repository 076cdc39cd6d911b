// The configuration dialog's procedures: dialog 102 edits the process-wide
// ServerSettings; OK writes the controls back, Cancel changes nothing.
#pragma once

#include "win32.h"

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
