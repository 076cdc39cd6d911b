// Process handles as pidfds: a descriptor taken while the process certainly
// lives (it waits for our go-ahead before exec), so it can never stand for
// a later process that reuses the pid, and which becomes readable when the
// process exits, whoever its parent is.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os.h"
#include "waitable.h"

namespace vesk::win32::os {

int open_process_handle(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
}

int wait_for_process_exit(int handle, DWORD milliseconds) {
    pollfd watch{handle, POLLIN, 0};
    // One deadline for the whole wait: after a signal only what is left.
    const int64_t deadline =
        milliseconds == INFINITE ? 0 : monotonic_ns() + int64_t{milliseconds} * 1000000;
    int ready;
    do {
        timespec left{};
        if (deadline != 0) {
            const int64_t rest = std::max<int64_t>(deadline - monotonic_ns(), 0);
            left = timespec{static_cast<time_t>(rest / 1000000000),
                            static_cast<long>(rest % 1000000000)};
        }
        ready = ppoll(&watch, 1, deadline == 0 ? nullptr : &left, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return ready;
    // Only if we are a subreaper is the program our child; then reap it.
    siginfo_t info{};
    waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info, WEXITED | WNOHANG);
    return 1;
}

}  // namespace vesk::win32::os
