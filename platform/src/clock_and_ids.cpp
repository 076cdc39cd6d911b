// Time, sleeping and the ids of the calling process and thread.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "os.h"
#include "win32.h"

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

// Milliseconds since an arbitrary start, wrapping at 2^32 like the original.
DWORD GetTickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

HANDLE GetCurrentProcess(void) {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetCurrentThreadId(void) {
    return static_cast<DWORD>(vesk::win32::os::current_thread_id());
}
