// Extensions of the layer: names that are not Win32's. The first two are
// offered on both platforms and the system's code calls them; the rest exist for hosts
// and tests on POSIX only, where they stand in for what a desktop provides on
// Windows (a display for message boxes and dialogs, the user's code page
// choice, the loader's module handle).
#pragma once

#include "win32.h"

#ifdef _WIN32
#define VESK_WIN32_API extern "C"
#endif

// Runs probe() on the calling thread with a guard that catches any processor
// fault it raises. Returns 0 when the probe returned normally, else the
// fault's exception code (STATUS_ILLEGAL_INSTRUCTION for an instruction the
// processor or the system does not support). A probe that faults is abandoned
// where it faulted, so it must own nothing. (platform/src/guarded_call.cpp,
// platform/src/win/guarded_call.cpp)
VESK_WIN32_API DWORD vesk_run_guarded(void (*probe)(void));

// PrefetchVirtualMemory of the calling process, which is what the system's
// code calls, so that where the system has no such function (Windows before
// 8) the call is the hint not taken, not a module that fails to load. FALSE
// when nothing was done. (platform/src/memory_prefetch.cpp,
// platform/src/win/memory_prefetch.cpp)
VESK_WIN32_API BOOL vesk_prefetch_virtual_memory(ULONG_PTR numberOfEntries,
                                                 PWIN32_MEMORY_RANGE_ENTRY virtualAddresses);

#ifndef _WIN32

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

// Why the layer last refused a name because it is not the user's own (a
// runtime directory or a named object's file that another user created, or
// that is not private): one line naming the path and its owner, or "" when
// nothing was refused. On Windows the system's own namespaces make this moot.
VESK_WIN32_API const char* vesk_last_refusal(void);

// Places this process's window endpoints in `directory` (an absolute path,
// made 0700 if missing, refused unless the user's own private directory)
// instead of the user's one directory. For test runs that must see only their
// own endpoints: processes reach each other's windows only when they chose
// the same directory. FALSE when refused.
VESK_WIN32_API BOOL vesk_set_endpoint_directory(const char* directory);

// Why the layer last failed to make something the caller asked for (a named
// section or event, its storage, a view, a window endpoint): one line naming
// it, with the system's reason in English ("cannot reserve 1052672 bytes for
// /dev/shm/...: No space left on device"), or "" when nothing failed since the
// last vesk_forget_failure. The system's code shows nothing for most of these
// failures; a host shows this line in its place.
VESK_WIN32_API const char* vesk_last_failure(void);
VESK_WIN32_API void vesk_forget_failure(void);

// When another process cut a section this process maps (ftruncate of its
// file), the layer gives the file its size back so that no access to a view
// ends the process with SIGBUS; the lost pages read as zeros. This is one line
// naming the section and both sizes, or "" when nothing was cut. A host ends a
// serving run when it appears: the section's contents can no longer be trusted.
VESK_WIN32_API const char* vesk_section_cut(void);

// When the usual per-user endpoint directory (/run/user/UID/vesk, else
// /tmp/vesk-UID) is held by another user or is not private, the layer uses
// the user's own folder under the home directory instead, which every process
// of the user finds the same way. This is one line saying why and which
// folder; "" when the usual place is used (or none could be made, which the
// refusal tells). Makes the choice if it was not made yet.
VESK_WIN32_API const char* vesk_endpoint_fallback(void);

// The handle a module gets as its instance: the base address at which it is
// loaded, found from any address inside it.
VESK_WIN32_API HINSTANCE vesk_module_from_address(const void* address);

// ---- Module resources ---------------------------------------------------
// A Windows DLL carries its resources (dialog templates) in its image, where
// the loader finds them. Here a module registers each one when it is loaded
// and withdraws them when it is unloaded, since the bytes live in its image.
// The module entry (platform/module_entry.cpp) does both for a plug-in that
// defines the hook below; the hook is the POSIX counterpart of the plug-in's
// linked resource file and lives beside it in the build, not in its code.
#define VESK_RT_DIALOG MAKEINTRESOURCEA(5)  // RT_DIALOG
VESK_WIN32_API BOOL vesk_register_resource(HINSTANCE module, LPCSTR name, LPCSTR type,
                                           WORD language, const void* data, DWORD size);
VESK_WIN32_API void vesk_unregister_resources(HINSTANCE module);
// Defined (optionally) by a plug-in; called with its own instance before DllMain.
extern "C" __attribute__((weak)) void vesk_module_resources(HINSTANCE module);

// ---- Dialogs without a display ------------------------------------------
// A modal dialog's loop calls the installed driver once the dialog has
// received WM_INITDIALOG, and again on every turn of its loop after the
// thread's pending messages have been handled, until the dialog ends. The
// driver plays the user through the helpers below, which reach the controls
// only through their own messages. It returns TRUE to be called again, or
// FALSE when the user walks away: the loop then presses Escape (WM_COMMAND
// with IDCANCEL to the dialog), and a dialog that still does not end is ended
// as EndDialog(dialog, IDCANCEL) would. With no driver installed a dialog is
// escaped at once, so DialogBoxParamA never waits for a user who is not there.
typedef BOOL (*VeskDialogDriver)(void* context, HWND dialog);
VESK_WIN32_API void vesk_set_dialog_driver(VeskDialogDriver driver, void* context);

// One control of a dialog, in template order (which is also the tab order).
typedef struct VeskDialogControl {
    HWND window;
    int id;
    char class_name[64];  // "BUTTON", "EDIT", "STATIC", "msctls_updown32", ...
    DWORD style;
    DWORD ex_style;
} VeskDialogControl;
// Fills up to `capacity` records and returns the dialog's control count.
VESK_WIN32_API UINT vesk_dialog_controls(HWND dialog, VeskDialogControl* controls, UINT capacity);

// A mouse click on a button (push button, check box): BM_CLICK.
VESK_WIN32_API BOOL vesk_dialog_click(HWND control);
// Keyboard input into an edit control, one WM_CHAR per byte (a double-byte
// character arrives as its two bytes). With `replace` the box's text is
// selected first, so the typing replaces it (an empty text then deletes it).
// ES_NUMBER boxes refuse typed non-digits, as on Windows.
VESK_WIN32_API BOOL vesk_dialog_type_text(HWND control, const char* text, BOOL replace);
// A paste over the whole text of an edit control (not filtered by ES_NUMBER).
VESK_WIN32_API BOOL vesk_dialog_paste_text(HWND control, const char* text);
// Clicks the up (positive delta) or down arrow of an up-down control |delta| times.
VESK_WIN32_API BOOL vesk_dialog_spin(HWND updown, int delta);
// Drops files on a window, as the shell does: a posted WM_DROPFILES with a
// drop handle. Refused (FALSE) unless the window accepts files
// (WS_EX_ACCEPTFILES or DragAcceptFiles).
VESK_WIN32_API BOOL vesk_dialog_drop_files(HWND window, const char* const* paths, UINT count);

#endif  // !_WIN32
