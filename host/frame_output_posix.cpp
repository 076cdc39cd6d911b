// write_gathered and enlarge_output_pipe over POSIX descriptors; the pipe's
// size can be changed only on Linux (F_SETPIPE_SZ), up to the limit in
// /proc/sys/fs/pipe-max-size for an unprivileged process (1 MiB by default).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>

#include "frame_output.h"
#include "output_wait_posix.h"

bool write_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                    size_t second_bytes) {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = fileno(stream);
    iovec parts[2] = {{const_cast<void*>(first), first_bytes},
                      {const_cast<void*>(second), second_bytes}};
    iovec* part = parts;
    int count = second_bytes > 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t written = writev(descriptor, part, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A pipe made interruptible (output_wait.h) has no room now.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_output_room(descriptor))
                continue;
            return false;
        }
        // A pipe or a signal may take less than all: go on from where it stopped.
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

bool enlarge_output_pipe(FILE* stream, size_t bytes) {
    const int descriptor = fileno(stream);
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
#ifdef F_SETPIPE_SZ
    const int current = fcntl(descriptor, F_GETPIPE_SZ);
    if (current >= 0 && static_cast<size_t>(current) >= bytes) return true;
    return fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
#else
    static_cast<void>(bytes);
    return false;
#endif
}
