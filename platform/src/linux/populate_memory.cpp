// Bringing a range into the page tables in one call, which costs a fraction
// of taking a fault at each page's first touch. MADV_POPULATE_WRITE makes the
// pages present and writable as a write would (for a view that will be
// written, a read-populated page would fault again at its first write); a
// mapping that cannot be written refuses it, and is populated for reading.
// Kernels before 5.14 know neither advice and refuse both with EINVAL.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "os.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vesk::win32::os {

int populate_memory(void* address, size_t bytes) {
    if (bytes == 0) return 0;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes + page - 1) & ~(page - 1);
    void* const first = reinterpret_cast<void*>(start);
    const size_t length = end - start;
    if (madvise(first, length, MADV_POPULATE_WRITE) == 0) return 0;
    const int write_error = errno;
    // ENOMEM: part of the range is not mapped, which reading will not mend.
    if (write_error == ENOMEM) return -1;
    if (madvise(first, length, MADV_POPULATE_READ) == 0) return 0;
    if (errno == EINVAL && write_error == EINVAL) errno = ENOSYS;
    return -1;
}

unsigned usable_processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace vesk::win32::os
