// Anonymous shared memory: a memfd, which a handle duplicated into a child
// (or a view) keeps alive and which vanishes with its last descriptor.
#include <fcntl.h>
#include <sys/mman.h>

#include "os.h"

namespace vesk::win32::os {

int create_anonymous_memory() {
    return memfd_create("vesk", MFD_CLOEXEC);
}

int reserve_memory(int fd, off_t size) {
    return posix_fallocate(fd, 0, size);
}

}  // namespace vesk::win32::os
