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
#include <setjmp.h>

// Runs probe() with a guard that catches any processor fault it raises:
// returns 0 when it returned normally, else the exception code. GCC has no
// __try, so a first-in-line vectored handler takes the fault and jumps back to
// the guard; it acts only for a guard armed on the faulting thread.
namespace vesk_guard_detail {
struct GuardFrame {
    jmp_buf resume;
    volatile LONG armed;
    volatile DWORD code;
};
inline GuardFrame*& active_frame() {
    static thread_local GuardFrame* frame = nullptr;
    return frame;
}
inline LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
    GuardFrame* frame = active_frame();
    if (frame == nullptr || !frame->armed) return EXCEPTION_CONTINUE_SEARCH;
    frame->armed = 0;
    frame->code = pointers->ExceptionRecord->ExceptionCode;
    longjmp(frame->resume, 1);
}
}  // namespace vesk_guard_detail

inline DWORD vesk_run_guarded(void (*probe)(void)) {
    using namespace vesk_guard_detail;
    PVOID handler = AddVectoredExceptionHandler(1, on_exception);
    if (handler == nullptr) return STATUS_ILLEGAL_INSTRUCTION;  // no guard, no probe
    GuardFrame frame{};
    GuardFrame* outer = active_frame();
    active_frame() = &frame;
    if (setjmp(frame.resume) == 0) {
        frame.armed = 1;
        probe();
        frame.armed = 0;
        frame.code = 0;
    }
    const DWORD code = frame.code;
    active_frame() = outer;
    RemoveVectoredExceptionHandler(handler);
    return code;
}

// PrefetchVirtualMemory of the calling process where kernel32 has it
// (Windows 8 on); found at run time, so that the plug-ins still load on the
// systems before it, where the hint is simply not taken.
typedef BOOL(WINAPI* VeskPrefetchVirtualMemory)(HANDLE, ULONG_PTR, PWIN32_MEMORY_RANGE_ENTRY,
                                                ULONG);
inline BOOL vesk_prefetch_virtual_memory(ULONG_PTR numberOfEntries,
                                         PWIN32_MEMORY_RANGE_ENTRY virtualAddresses) {
    static const VeskPrefetchVirtualMemory prefetch = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        FARPROC found =
            kernel != nullptr ? GetProcAddress(kernel, "PrefetchVirtualMemory") : nullptr;
        // Through the one function type every other converts to without a warning.
        return reinterpret_cast<VeskPrefetchVirtualMemory>(reinterpret_cast<void (*)(void)>(found));
    }();
    if (prefetch == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return prefetch(GetCurrentProcess(), numberOfEntries, virtualAddresses, 0);
}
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
