// The changes `vesk config` is asked for on its command line.
#pragma once

#include <optional>
#include <string>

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
