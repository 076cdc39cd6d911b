// Modules: loading a DLL (here a shared object) at run time, finding its
// exports and the file it was loaded from.
#pragma once

#include "win32_kernel.h"

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

typedef intptr_t(WINAPI* FARPROC)(void);

// Loads the module at `fileName` (a path; a bare name is looked up the
// platform's way) and returns its handle, the base address it is mapped at:
// the same value its DllMain receives. Each successful call must be matched
// by one FreeLibrary. Null with ERROR_MOD_NOT_FOUND when there is no such
// file, ERROR_BAD_EXE_FORMAT when it is not a loadable module.
VESK_WIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
// The address of an export by name; null with ERROR_PROC_NOT_FOUND, or
// ERROR_INVALID_HANDLE for a module this process did not load.
VESK_WIN32_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Drops one load of the module; the last one unloads it.
VESK_WIN32_API BOOL WINAPI FreeLibrary(HMODULE module);
// Copies the path of `module` (null: the executable of the process) into
// `fileName` and returns its length. A path that does not fit is cut to
// size - 1 bytes and terminated; the result is then `size`, with
// ERROR_INSUFFICIENT_BUFFER.
VESK_WIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
