// The two ways `vesk config` plays the user of the plug-in's configuration
// dialog: a terminal form (one command a line on standard input) and a
// script built from command-line options that changes fields and presses OK.
#pragma once

#include "config_changes.h"
#include "vesk_win32_ext.h"

// What the driver pressed last: IDOK, IDCANCEL, or 0 when it walked away.
struct DriverOutcome {
    int pressed = 0;
};

struct ScriptDriver {
    const ConfigChanges* changes = nullptr;
    DriverOutcome outcome;
    bool done = false;
};
BOOL drive_by_script(void* context, HWND dialog);

struct FormDriver {
    DriverOutcome outcome;
    bool redraw = true;  // draw the form before the next prompt (not right after help)
};
BOOL drive_by_form(void* context, HWND dialog);
