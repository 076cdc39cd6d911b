// Kernel services: named file mappings and views, named events and waits,
// files, critical sections, the process heap, atomic exchange, last error and
// system texts, and process creation.
#pragma once

#include <cstdarg>

#include "win32_types.h"

// extern "C" keeps each function's plain Win32 name unmangled, so C callers and lookups by name
// see the same symbol. Default visibility exports it from the shared object even when the rest is
// built with hidden visibility.
#define VESK_WIN32_API extern "C" __attribute__((visibility("default")))

// Access rights and protection.
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define EVENT_MODIFY_STATE 0x0002
// 0x000F0000 | 0x00100000 | 0x3 gives 0x001F0003; MUTEX_ALL_ACCESS and THREAD_ALL_ACCESS below
// follow the same pattern, giving 0x001F0001 and 0x001FFFFF.
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
// The file-map rights are the section rights under other names, so they combine by OR:
// FILE_MAP_READ | FILE_MAP_WRITE is 0x6.
#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
// 0x000F0000 | 0x1F is 0x000F001F. The low five bits cover SECTION_QUERY, SECTION_MAP_WRITE and
// SECTION_MAP_READ. Unlike the event and mutex masks, it carries no SYNCHRONIZE bit.
#define FILE_MAP_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1F)

// Waits.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 WAIT_ABANDONED
// With at most MAXIMUM_WAIT_OBJECTS (64) handles, WAIT_OBJECT_0 + i stays below 0x80 and
// WAIT_ABANDONED_0 + i below 0xC0. So every per-object result stays distinct from 0x102.
#define WAIT_TIMEOUT 0x00000102L
// Same bit pattern as INFINITE: one is a wait's result, the other a timeout argument, so the
// meaning depends on where the value appears.
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

// Files.
#define GENERIC_READ 0x80000000L
// Access rights are bits and combine: GENERIC_READ | GENERIC_WRITE is 0xC0000000.
#define GENERIC_WRITE 0x40000000L
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
// Creation dispositions are plain values 1 to 5, not bits. Pass exactly one and never OR two of
// them.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000

// One 64-bit count split in halves, low half first; the value is ((uint64_t)dwHighDateTime << 32)
// | dwLowDateTime, so high 1 and low 0 give 4294967296.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    // Here the high half comes before the low one, the reverse of FILETIME. A size of 5 GiB reads
    // as nFileSizeHigh 1 and nFileSizeLow 1073741824.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

// Heap.
#define HEAP_ZERO_MEMORY 0x00000008

// Messages from the system.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
// The message flags are bits and combine: ALLOCATE_BUFFER | IGNORE_INSERTS | FROM_SYSTEM is
// 0x1300.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// Process creation.
#define CREATE_NEW_CONSOLE 0x00000010
#define DETACHED_PROCESS 0x00000008

// Module entry reasons.
#define DLL_PROCESS_DETACH 0
// module_entry.cpp passes only DLL_PROCESS_ATTACH from its constructor and DLL_PROCESS_DETACH from
// its destructor. The two thread reasons are never passed there.
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The maximum size arrives in two DWORDs, maximumSizeHigh * 2^32 + maximumSizeLow. 4 GiB + 16
// bytes is high 1, low 16.
VESK_WIN32_API HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES attributes,
                                                DWORD protect, DWORD maximumSizeHigh,
                                                DWORD maximumSizeLow, LPCSTR name);
VESK_WIN32_API HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// The view's starting offset is split the same way as the mapping's size. `bytes` is pointer-wide,
// so a single view can exceed 4 GiB.
VESK_WIN32_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh,
                                           DWORD offsetLow, SIZE_T bytes);
VESK_WIN32_API BOOL WINAPI UnmapViewOfFile(LPCVOID base);
VESK_WIN32_API BOOL WINAPI CloseHandle(HANDLE object);

VESK_WIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                          BOOL initialState, LPCSTR name);
VESK_WIN32_API HANDLE WINAPI OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
VESK_WIN32_API BOOL WINAPI SetEvent(HANDLE event);
VESK_WIN32_API BOOL WINAPI ResetEvent(HANDLE event);
// The result is one of the WAIT_* values above, and INFINITE as `milliseconds` sets no time limit.
VESK_WIN32_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

VESK_WIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner,
                                          LPCSTR name);
VESK_WIN32_API HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
VESK_WIN32_API BOOL WINAPI ReleaseMutex(HANDLE mutex);

// desiredAccess takes GENERIC_* bits and shareMode takes FILE_SHARE_* bits. creationDisposition
// takes one value from CREATE_NEW to TRUNCATE_EXISTING, and flagsAndAttributes takes
// FILE_ATTRIBUTE_* and FILE_FLAG_* bits.
VESK_WIN32_API HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                         LPSECURITY_ATTRIBUTES attributes,
                                         DWORD creationDisposition, DWORD flagsAndAttributes,
                                         HANDLE templateFile);
VESK_WIN32_API BOOL WINAPI DeleteFileA(LPCSTR fileName);
VESK_WIN32_API BOOL WINAPI GetFileInformationByHandle(HANDLE file,
                                                      LPBY_HANDLE_FILE_INFORMATION information);

// Initialize a section before the first Enter and delete it after the last Leave. Since the
// section holds a recursive mutex, a thread may enter again, but it must leave once for each
// enter.
VESK_WIN32_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
VESK_WIN32_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
VESK_WIN32_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
VESK_WIN32_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

VESK_WIN32_API HANDLE WINAPI GetProcessHeap(void);
VESK_WIN32_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
VESK_WIN32_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
VESK_WIN32_API HLOCAL WINAPI LocalFree(HLOCAL memory);

// A full memory barrier, also between processes when the target lies in shared memory.
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    // __atomic_exchange_n returns the value held before the store, so the caller learns what it
    // replaced.
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` if *target holds `comparand`; returns what *target held.
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    // On failure the builtin writes the current *target into comparand, and on success comparand
    // already equals it. Returning comparand therefore gives the old value in both cases: with
    // *target 5, comparand 5 and exchange 9, the call stores 9 and returns 5; with *target 7
    // nothing changes and 7 is returned. The strong form (false) rules out spurious failure.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* target, void* value) {
    // The pointer-sized twin of InterlockedExchange; it returns the pointer that was there before.
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// The codes are the ERROR_* values of win32_types.h.
VESK_WIN32_API DWORD WINAPI GetLastError(void);
VESK_WIN32_API void WINAPI SetLastError(DWORD errorCode);
VESK_WIN32_API DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId,
                                           DWORD languageId, LPSTR buffer, DWORD size,
                                           va_list* arguments);

VESK_WIN32_API BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                          LPSECURITY_ATTRIBUTES processAttributes,
                                          LPSECURITY_ATTRIBUTES threadAttributes,
                                          BOOL inheritHandles, DWORD creationFlags,
                                          LPVOID environment, LPCSTR currentDirectory,
                                          LPSTARTUPINFOA startupInfo,
                                          LPPROCESS_INFORMATION processInformation);

// Exception codes (vesk_run_guarded reports them).
#define STATUS_ACCESS_VIOLATION ((DWORD)0xC0000005L)
// Cast to DWORD so that a comparison with a DWORD exception code is unsigned on both sides.
#define STATUS_ILLEGAL_INSTRUCTION ((DWORD)0xC000001DL)
#define STATUS_INTEGER_DIVIDE_BY_ZERO ((DWORD)0xC0000094L)
#define STATUS_PRIVILEGED_INSTRUCTION ((DWORD)0xC0000096L)

VESK_WIN32_API void WINAPI Sleep(DWORD milliseconds);
// The tick count is the monotonic clock's milliseconds cut to 32 bits. Measure elapsed time as now
// - start in DWORD arithmetic, which survives the wrap: 0x100 - 0xFFFFFF00 gives 0x200, that is
// 512 ms.
VESK_WIN32_API DWORD WINAPI GetTickCount(void);
// getpid(), cast to DWORD.
VESK_WIN32_API DWORD WINAPI GetCurrentProcessId(void);
// The pseudo handle that stands for the calling process wherever a process
// handle is taken; it needs no closing.
VESK_WIN32_API HANDLE WINAPI GetCurrentProcess(void);
// The thread id comes from vesk::win32::os::current_thread_id(), cast to DWORD.
VESK_WIN32_API DWORD WINAPI GetCurrentThreadId(void);

// Threads. The handle is signalled once the thread has ended; only threads
// that start at once are offered (creation flags 0), and *threadId, when
// asked for, receives 0.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
// The start routine's DWORD return is the thread's result, and `parameter` is handed to it
// unchanged.
VESK_WIN32_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                          LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                          DWORD creationFlags, LPDWORD threadId);
