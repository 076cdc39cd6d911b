// The configuration dialog's procedures: dialog 102 edits the process-wide
// ServerSettings; OK writes the controls back, Cancel changes nothing.
#pragma once

#include "win32.h"

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Fills the controls from the settings and subclasses the two path boxes.
void settings_dialog_init(HWND dialog);

// Reads the controls back into the settings (the OK button).
void settings_dialog_apply(HWND dialog);

// Window procedure of the two path boxes: takes files dropped on them and
// passes every other message to the edit control's own procedure.
LRESULT CALLBACK path_edit_proc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
