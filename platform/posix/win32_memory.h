// Virtual memory queries: what lies at an address of the calling process.
// A client uses VirtualQuery to learn how much of a section its view maps,
// since MapViewOfFile does not say.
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
