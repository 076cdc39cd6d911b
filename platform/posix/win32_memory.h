// Virtual memory: what lies at an address of the calling process, and
// bringing a range into memory before it is used. A client uses VirtualQuery
// to learn how much of a section its view maps, since MapViewOfFile does not
// say; both sides of a serving run bring their view of the section in ahead
// of its use rather than page by page at first touch.
#pragma once

#include "win32_kernel.h"

// Memory states, types and the page protections not declared with the sections.
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_IMAGE 0x01000000
#define PAGE_NOACCESS 0x01
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40

typedef struct _MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;       // the page that holds the queried address
    LPVOID AllocationBase;    // start of the allocation (or view) it belongs to
    DWORD AllocationProtect;  // protection the allocation was made with
    WORD PartitionId;
    SIZE_T RegionSize;  // bytes from BaseAddress on that share its attributes
    DWORD State;        // MEM_COMMIT, MEM_RESERVE or MEM_FREE
    DWORD Protect;      // PAGE_* of the region
    DWORD Type;         // MEM_IMAGE, MEM_MAPPED or MEM_PRIVATE
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

// Describes the region that holds `address`; returns the bytes written to
// `buffer`, or 0 with ERROR_INVALID_PARAMETER for an address outside the
// user address space or a buffer shorter than the record.
VESK_WIN32_API SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer,
                                          SIZE_T length);

// One range of the calling process's address space.
typedef struct _WIN32_MEMORY_RANGE_ENTRY {
    PVOID VirtualAddress;  // first byte of the range
    SIZE_T NumberOfBytes;  // its length
} WIN32_MEMORY_RANGE_ENTRY, *PWIN32_MEMORY_RANGE_ENTRY;

// Brings the given ranges of `process` (only the calling process, as
// GetCurrentProcess names it, is offered here) into memory, in the order
// given, so that their first use does not wait for the system page by page.
// Only a hint: it changes no byte and no protection, and a caller must work
// the same when it fails. `flags` must be 0. FALSE with
// ERROR_INVALID_PARAMETER for another process, flags or a null table, and
// with ERROR_NOT_SUPPORTED where the system cannot do it.
VESK_WIN32_API BOOL WINAPI PrefetchVirtualMemory(HANDLE process, ULONG_PTR numberOfEntries,
                                                 PWIN32_MEMORY_RANGE_ENTRY virtualAddresses,
                                                 ULONG flags);

// What GetSystemInfo reports; only the page size and the processor count
// are filled with meaning here, the rest is zero.
typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;  // bytes of a page
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;  // processors this process may run on, at least 1
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

VESK_WIN32_API void WINAPI GetSystemInfo(LPSYSTEM_INFO systemInfo);
