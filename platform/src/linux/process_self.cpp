// The calling process as Linux sees it: thread ids from gettid, the
// program's path from /proc/self/exe, a directory descriptor's path from
// /proc/self/fd.
#include <sys/syscall.h>
#include <unistd.h>

#include "os.h"

namespace vesk::win32::os {

pid_t current_thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

ssize_t executable_path(char* path, size_t size) {
    return readlink("/proc/self/exe", path, size);
}

std::string directory_descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace vesk::win32::os
