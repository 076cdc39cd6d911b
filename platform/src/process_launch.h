// Starting a program detached from us: its own session, no descriptors of
// ours, no zombie left behind.
#pragma once

#include <sys/types.h>

#include "win32.h"

namespace vesk::win32 {

struct LaunchRequest {
    const char* path;       // absolute path of the program
    char* const* argv;      // null-terminated
    char* const* envp;      // null-terminated
    const char* directory;  // working directory, or null for ours
};

struct LaunchResult {
    pid_t pid = -1;        // the started process
    int exit_handle = -1;  // a descriptor that becomes readable when it exits, or -1
};

// Starts the program through an intermediate child that exits at once, so
// the program is never our child. Failures up to and including exec are
// reported: the last error is set and false returned.
bool launch_detached(const LaunchRequest& request, LaunchResult* result);

}  // namespace vesk::win32
