// Extensions of the layer for hosts and tests on POSIX. They are not Win32
// names and the system's code never uses them: they stand in for what a
// desktop provides on Windows (a display for message boxes and dialogs, the
// user's code page choice, the loader's module handle).
#pragma once

#include "win32.h"

// Answers a message box instead of the default (caption and text written to
// standard error, answer IDOK). Return the button id the "user" pressed.
typedef int (*VeskMessageBoxHandler)(void* context, HWND owner, const char* text,
                                     const char* caption, UINT type);
VESK_WIN32_API void vesk_set_message_box_handler(VeskMessageBoxHandler handler, void* context);

// Runs the calling thread's message retrieval once, as a modal loop does:
// answers pending sent messages and dispatches posted ones. Returns FALSE when
// a WM_QUIT is pending (it stays queued). Message box handlers call it while
// they wait for their "user".
VESK_WIN32_API BOOL vesk_pump_messages(void);

// Selects the process's ANSI code page: 65001 (UTF-8, the default) or 932.
// Returns FALSE for any other code page.
VESK_WIN32_API BOOL vesk_set_ansi_code_page(UINT codePage);

// The handle a module gets as its instance: the base address at which it is
// loaded, found from any address inside it.
VESK_WIN32_API HINSTANCE vesk_module_from_address(const void* address);
