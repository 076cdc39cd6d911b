// The two ways `vesk config` plays the user of the plug-in's configuration
// dialog: a terminal form (one command a line on standard input) and a
// script built from command-line options that changes fields and presses OK.
#pragma once

#include <optional>
#include <string>

#include "vesk_win32_ext.h"

// Changes asked for on the command line; each is entered into the dialog the
// way a user would and confirmed with OK.
struct ConfigChanges {
    std::optional<std::string> buffers;  // typed into the buffer box as given
    std::optional<bool> mmx;
    std::optional<bool> sse2;
    std::optional<bool> run;
    std::optional<std::string> workdir;
    std::optional<std::string> command;

    bool any() const { return buffers || mmx || sse2 || run || workdir || command; }
};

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
};
BOOL drive_by_form(void* context, HWND dialog);
