// Waiting on a shared word with the futex system call. The word lives in a
// shared mapping, so the wait and the wake are the shared (not private)
// operations; the bitset form takes an absolute CLOCK_MONOTONIC deadline, so
// a wait woken early by a signal or a release for another thread sleeps only
// for what is left of it.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os.h"

namespace vesk::win32::os {

long wait_on_word(uint32_t* word, uint32_t expected, const timespec* deadline) {
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

void wake_word(uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace vesk::win32::os
