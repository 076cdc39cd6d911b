// The platform room of the `vesk` tool: everything that differs per system
// (this file), the user's interrupt as an abort (abort_signal.h,
// interrupt_dispatch.h), the report of a crash (exception_report.h) and, on
// POSIX, the configuration dialog played in the terminal (config_drivers.h).
//
// What the `vesk` tool does differently on each platform it runs on, in one
// place. The build compiles host_platform_posix.cpp or
// host_platform_windows.cpp; no other file of the tool asks which platform
// it is on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/host_interface.h"
#include "config_changes.h"
#include "win32.h"

// ---- Interrupts -----------------------------------------------------------
// Calls `on_interrupt` on a thread of its own, never inside a signal handler
// (so it may post a message), when the user interrupts: Ctrl+C or SIGTERM on
// POSIX; Ctrl+C, Ctrl+Break or closing the console on Windows. Only the first
// interrupt is handed over. A second one ends the process the platform's
// default way, so a stuck process can still be stopped, unless
// `every_interrupt` is set: then it is taken and dropped (a process that is
// never stuck finishes its teardown instead). Closing the console
// (and logging off or shutting down) ends the process on Windows once the
// handler returns: that handler returns only after remove_interrupt_handler,
// the end of the tool's teardown, or after about 4 s. False when it cannot be
// set up.
bool install_interrupt_handler(void (*on_interrupt)(), bool every_interrupt = false);
// Gives the default handling back; no call of `on_interrupt` runs after it.
// Call it last in the teardown: on Windows it lets a closing console end the
// process.
void remove_interrupt_handler();

// ---- Standard streams and files -------------------------------------------
// Makes `stream` carry bytes unchanged (Windows' text mode would turn "\n"
// into "\r\n" and stop at a 0x1A byte).
void set_binary_mode(FILE* stream);
// A write into a pipe whose reader has gone fails like any write error
// instead of ending the process.
void treat_closed_pipe_as_write_error();
// Whether standard error is a terminal (a console on Windows), where a
// progress line may rewrite itself.
bool standard_error_is_terminal();
// Whether standard output is a pipe (or a socket): another program reads
// what is written there, and may draw on the same terminal.
bool standard_output_is_pipe();
// Creates (or truncates) a file for writing, not inherited by programs the
// process starts. Null on failure, with errno set.
FILE* create_output_file(const std::string& path);
// Forces what was written to `stream` to the disk; false on failure.
bool flush_to_disk(FILE* stream);
// Puts `from` in the place of `to` in one step, replacing an existing `to`.
bool replace_file(const std::string& from, const std::string& to);
// Creates each missing directory of `path`, as `mkdir -p` does, private to
// the user where the platform has such modes.
bool make_directories(const std::string& path);

// ---- Paths ------------------------------------------------------------------
// The separator of the platform's paths: '/' or '\\'.
char path_separator();
// `path` made absolute against the current directory, as an editor's save
// dialog hands a path over.
std::string absolute_path(const std::string& path);
// The process's current directory, where a started command runs when no
// working directory is given; empty when it cannot be told.
std::string current_directory();
// Sets `name` to `value` in the tool's environment, which the commands the
// plug-in launches inherit; false on failure.
bool set_environment_variable(const std::string& name, const std::string& value);
// Where the tool keeps its settings by default: $XDG_CONFIG_HOME/vesk (or
// ~/.config/vesk) on POSIX, %APPDATA%\vesk on Windows.
std::string default_settings_directory();

// Why the platform last refused a name because it is not the user's own (a
// runtime directory or a named object's file that another user holds): one
// line naming the path and its owner, or "" when nothing was refused. On
// POSIX the layer tells it; Windows' own namespaces make it moot there.
std::string last_name_refusal();
// Why the platform last failed to make what a plug-in asked for (a section,
// its storage, an event, a window): one line with the system's reason in
// English, or "" when it cannot tell. The plug-ins show nothing for most of
// these failures, so the tool says it in their place. forget_failure_cause
// starts afresh before the plug-in is called.
std::string last_failure_cause();
void forget_failure_cause();
// When another process cut short a section this process maps (on POSIX, an
// ftruncate of its file): one line naming it, or "". The platform has kept
// the mapping whole, but what the section held is lost, so a serving run ends.
// Always "" on Windows, where a section cannot shrink while it is held.
std::string section_cut_note();
// When the per-user folder of window endpoints is not at its usual place
// because another user holds that name: one line saying so and which
// private folder is used instead; "" otherwise (and always on Windows, whose
// window handles need no folder).
std::string endpoint_folder_note();

// ---- Memory --------------------------------------------------------------------
// Whether this process has `bytes` of address space free in one piece, as a
// view of a section that large needs: reserved and let go at once, nothing
// committed. A 64-bit process has it for any section; a 32-bit one seldom
// has 2 GiB in one piece.
bool address_space_holds(uint64_t bytes);

// ---- The desktop --------------------------------------------------------------
// The tool's own instance handle, for the window classes it registers.
HINSTANCE tool_instance();
// Message boxes shown on the calling thread by a plug-in are handed to
// `report` (caption, text, and the box's style as far as the platform can
// tell: MB_ICONERROR for an error box) and answered with their default
// button at once, so a console tool never waits for a click that no one
// makes. On POSIX the layer's message-box handler does it; on Windows a
// thread hook (WH_CBT) answers each box as it is activated.
using MessageBoxReport = void (*)(const char* caption, const char* text, UINT type);
bool answer_message_boxes(MessageBoxReport report);
void stop_answering_message_boxes();
// Runs the output plug-in's configuration dialog: with `changes` it is played
// by a script that enters them and presses OK, without by the user. Where no
// desktop shows them, the message boxes it raises go to `report` and are
// answered as above; on a desktop the user answers them. Returns
// the button that ended it (IDOK or IDCANCEL, 0 when the user walked away),
// or -1 when this platform cannot play the dialog by script (Windows, where
// the dialog is the real one: the user changes the settings there).
int run_configuration_dialog(OUTPUT_PLUGIN_TABLE* table, HINSTANCE plugin,
                             const ConfigChanges& changes, MessageBoxReport report);

// ---- The build ------------------------------------------------------------
// The platform the tool was built for, as `vesk --version` says it: "Linux",
// "Windows".
const char* build_platform();
