// PrefetchVirtualMemory for the calling process, range by range in the order
// given, and what GetSystemInfo says about pages and processors.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"
#include "os.h"
#include "vesk_win32_ext.h"

// Only the pseudo-handle of the current process and zero flags are accepted. A null array is
// allowed only with zero entries, which returns TRUE without touching memory.
BOOL PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries,
                           PWIN32_MEMORY_RANGE_ENTRY virtualAddresses, ULONG flags) {
    if (process != GetCurrentProcess() || flags != 0 ||
        (virtualAddresses == nullptr && numberOfEntries != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The first range that fails stops the loop. Earlier ranges stay populated and later ones are
    // never tried.
    for (ULONG_PTR i = 0; i < numberOfEntries; ++i) {
        const WIN32_MEMORY_RANGE_ENTRY& range = virtualAddresses[i];
        if (vesk::win32::os::populate_memory(range.VirtualAddress, range.NumberOfBytes) != 0) {
            if (errno == ENOSYS) {
                SetLastError(ERROR_NOT_SUPPORTED);
            } else {
                vesk::win32::set_last_error_from_errno(errno);
            }
            return FALSE;
        }
    }
    return TRUE;
}

// Fixes the process and flags, so only a null array with a nonzero count or a failing range can
// fail.
BOOL vesk_prefetch_virtual_memory(ULONG_PTR numberOfEntries,
                                  PWIN32_MEMORY_RANGE_ENTRY virtualAddresses) {
    return PrefetchVirtualMemory(GetCurrentProcess(), numberOfEntries, virtualAddresses, 0);
}

void GetSystemInfo(LPSYSTEM_INFO systemInfo) {
    // A null pointer returns without setting an error.
    if (systemInfo == nullptr) return;
    std::memset(systemInfo, 0, sizeof *systemInfo);
    // sysconf answers -1 on failure, which falls back to 4096.
    const long page = sysconf(_SC_PAGESIZE);
    systemInfo->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
    systemInfo->dwAllocationGranularity = systemInfo->dwPageSize;
    // The count comes from the affinity mask, else the online count, else 1, so it is never zero.
    systemInfo->dwNumberOfProcessors = vesk::win32::os::usable_processor_count();
}
