// Ranges of descriptors in one call (close_range, Linux 5.9 and later; 5.11
// for the close-on-exec form). Older kernels answer ENOSYS or EINVAL and the
// caller walks the range itself.
#include <sys/syscall.h>
#include <unistd.h>

#include "os.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace vesk::win32::os {

bool mark_close_on_exec_from(unsigned first) {
    return syscall(SYS_close_range, first, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
}

bool close_descriptor_range(unsigned first, unsigned last) {
    return syscall(SYS_close_range, first, last, 0u) == 0;
}

}  // namespace vesk::win32::os
