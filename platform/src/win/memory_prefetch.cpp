// PrefetchVirtualMemory where kernel32 has it (Windows 8 on), found at run
// time so that the plug-ins still load on the systems before it, where the
// hint is simply not taken.
#include "vesk_win32_ext.h"

namespace {

typedef BOOL(WINAPI* PrefetchFunction)(HANDLE, ULONG_PTR, PWIN32_MEMORY_RANGE_ENTRY, ULONG);

PrefetchFunction find_prefetch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "PrefetchVirtualMemory") : nullptr;
    // Through the one function type every other converts to without a warning.
    return reinterpret_cast<PrefetchFunction>(reinterpret_cast<void (*)(void)>(found));
}

}  // namespace

BOOL vesk_prefetch_virtual_memory(ULONG_PTR numberOfEntries,
                                  PWIN32_MEMORY_RANGE_ENTRY virtualAddresses) {
    static const PrefetchFunction prefetch = find_prefetch();
    if (prefetch == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return prefetch(GetCurrentProcess(), numberOfEntries, virtualAddresses, 0);
}
