// The tool's last line of defence: whatever a command throws ends it with one
// line on standard error and exit status 1, never with an abort.
#pragma once

#include <cstdio>

using Command = int (*)(int argc, char** argv);

// Runs `command` and answers its exit status; if it throws, writes
// "vesk: " and what the exception says as one line on `errors` and answers 1.
int run_reporting_exceptions(Command command, int argc, char** argv, FILE* errors);
