// The lines the tool's commands write on standard error, in one form:
// "vesk <command>: <message>", so that a script or a user can tell whose
// line it is and read it alone.
#pragma once

#include <string>

// `text` with every control character written as an escape ("\r", "\x1b"):
// a message may carry text from the input or a path another user named, and
// neither may break the line or send the terminal a command. Bytes from 0x80
// up pass unchanged, so UTF-8 and the plug-ins' Shift_JIS texts read as
// they are, and so does a backslash, so Windows paths read as typed.
std::string printable(const std::string& text);
// Writes `message` as one line of the command's own on standard error, shown
// through printable().
void say(const char* command, const std::string& message);
// say, for a command that fails: returns `code`, the exit code to end with.
int command_error(const char* command, const std::string& message, int code = 1);

// `count` with its noun, singular for one: "1 frame", "0 frames".
std::string count_of(long long count, const char* singular, const char* plural);

// The message of a box the plug-in showed, for say: "caption: text", each in
// English where the plug-in's text is known, with the plug-in's own words
// kept after it (plugin_texts.h). A box without a caption is the plug-in's.
std::string message_box_line(const char* caption, const char* text);
