// The one header through which vesk reaches the platform.
//
// On Windows it is the system's own headers. Elsewhere it is our declarations
// of the Win32 subset the system uses, implemented by the vesk_win32 library
// (platform/src), so the system's sources stay plain Win32 code.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#include <shellapi.h>
#include <commctrl.h>
#else
#include "posix/win32_types.h"
#include "posix/win32_kernel.h"
#include "posix/win32_window.h"
#include "posix/win32_shell.h"
#include "posix/win32_memory.h"
#include "posix/win32_module.h"
#endif

// Marks a plug-in's table function as its one export; the .def file of the
// Windows build keeps the name undecorated.
#ifdef _WIN32
#define VESK_EXPORT extern "C" __declspec(dllexport)
#else
#define VESK_EXPORT extern "C" __attribute__((visibility("default")))
#endif
