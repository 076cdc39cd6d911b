// The lines the tool's commands write on standard error, in one form:
// "vesk <command>: <message>", so that a script or a user can tell whose
// line it is and read it alone.
#pragma once

#include <string>

// Writes `message` as one line of the command's own on standard error.
void say(const char* command, const std::string& message);
// say, for a command that fails: returns `code`, the exit code to end with.
int command_error(const char* command, const std::string& message, int code = 1);
