// Interruptible writes on POSIX (see output_wait.h). A pipe's writes are made
// non-blocking on a file description of the tool's own: setting O_NONBLOCK on
// the one the tool inherited would change it for every process sharing it (a
// shell's, another writer's), so the pipe is opened again through
// /proc/self/fd and the new description takes the old one's place under the
// same descriptor number. A write that finds no room then returns at once,
// and the writer waits in poll() for room or for the interrupt's wake-up.
// Without /proc the pipe stays as it was: its writes wait as before.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "output_wait.h"
#include "output_wait_posix.h"

namespace {

std::atomic<bool> g_interrupted{false};

// The interrupt's wake-up: a pipe whose read end becomes readable once, for
// every wait at once and for good (nothing ever reads the byte). Made on the
// first use and kept for the process's life.
struct WakeUp {
    WakeUp() {
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
    }
    ~WakeUp() {
        for (int end : ends)
            if (end >= 0) close(end);
    }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    int ends[2];
};

WakeUp& wake_up() {
    static WakeUp pipe;
    return pipe;
}

}  // namespace

bool make_output_interruptible(FILE* stream) {
    wake_up();  // made now, so that no write has to make it
    const int descriptor = fileno(stream);
    struct stat before {};
    if (fstat(descriptor, &before) != 0 || !S_ISFIFO(before.st_mode)) return false;
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) return true;  // it never waits already
    // O_NONBLOCK also keeps the open from waiting for a reader, and fails it
    // when the reader has gone (the first write then reports it).
    const int own = open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
                         O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return false;
    struct stat after {};
    const int inherited_flags = fcntl(descriptor, F_GETFD);
    const bool same_pipe =
        fstat(own, &after) == 0 && after.st_dev == before.st_dev && after.st_ino == before.st_ino;
    const bool replaced =
        same_pipe && inherited_flags >= 0 &&
        dup3(own, descriptor, (inherited_flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0) == descriptor;
    close(own);
    return replaced;
}

void interrupt_output_waits() {
    g_interrupted.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wake_up().ends[1], &byte, 1);
}

// A write here never stays behind: the interrupt ends its wait in poll().
int end_of_output(int exit_code) {
    return exit_code;
}

bool wait_for_output_room(int descriptor) {
    pollfd watched[2] = {{descriptor, POLLOUT, 0}, {wake_up().ends[0], POLLIN, 0}};
    // Without a wake-up pipe (poll skips a negative descriptor) the flag is
    // looked at a few times a second instead.
    const int timeout_ms = watched[1].fd >= 0 ? -1 : 200;
    for (;;) {
        if (g_interrupted.load()) return false;
        const int ready = poll(watched, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && watched[1].revents != 0) return false;
        if (ready > 0 && watched[0].revents != 0) return true;
    }
}

bool wait_for_interrupt(int milliseconds) {
    if (g_interrupted.load()) return true;
    pollfd woken = {wake_up().ends[0], POLLIN, 0};
    // Without a wake-up pipe poll only sleeps, and the flag tells after it.
    return poll(&woken, 1, milliseconds) > 0 || g_interrupted.load();
}
