// The intermediate child forks the program and exits; we reap it at once,
// and the program is adopted by init (or the nearest subreaper). A
// close-on-exec pipe brings back the program's pid and, if it never got to
// exec, the step that failed and its errno; end of file means exec
// succeeded. The program waits for our go-ahead before exec so that we can
// take a process handle of it (os::open_process_handle) while it is
// certainly alive; the go-ahead is the end of file on a second pipe, given by
// closing it, since writing to a pipe whose reader is gone would raise
// SIGPIPE in the host.
//
// Between fork and exec only async-signal-safe calls are made: everything is
// prepared beforehand.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "errors.h"
#include "os.h"
#include "process_launch.h"

namespace vesk::win32 {
namespace {

enum Stage : int32_t { STAGE_PID = 1, STAGE_FORK, STAGE_DIRECTORY, STAGE_EXEC, STAGE_SETUP };

struct Report {
    int32_t stage;
    int32_t value;  // pid for STAGE_PID, else errno
};

void report(int fd, Stage stage, int value) {
    Report record{stage, value};
    ssize_t ignored = write(fd, &record, sizeof record);
    (void)ignored;
}

// Marks every descriptor above the standard three close-on-exec; the
// report pipe must stay open until exec closes it.
void keep_no_descriptors(int limit) {
    if (os::mark_close_on_exec_from(3)) return;
    for (int fd = 3; fd < limit; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Closes the descriptors in [first, last] that lie below `limit`.
void close_between(unsigned first, unsigned last, int limit) {
    if (first > last) return;
    if (os::close_descriptor_range(first, last)) return;
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(limit); ++fd) close(fd);
}

// A program waiting for its go-ahead must hold no pipe of a start running in
// another thread: two such programs, each holding the other's go-ahead pipe
// open, would wait for each other for ever, and their starters with them.
void close_all_but(int keep_a, int keep_b, int limit) {
    unsigned low = static_cast<unsigned>(keep_a < keep_b ? keep_a : keep_b);
    unsigned high = static_cast<unsigned>(keep_a < keep_b ? keep_b : keep_a);
    const unsigned kept[2] = {low, high};
    unsigned next = 3;
    for (unsigned keep : kept) {
        if (keep < next) continue;
        close_between(next, keep - 1, limit);
        next = keep + 1;
    }
    close_between(next, ~0u, limit);
}

// Signals we ignore would stay ignored across exec; blocked ones stay blocked.
void restore_signals() {
    struct sigaction action {};
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            action.sa_handler = SIG_DFL;
            sigaction(signal_number, &action, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_program(const LaunchRequest& request, int report_fd, const int (&go)[2],
                              int descriptor_limit) {
    setsid();
    close(go[1]);  // else our own copy would keep the end of file away
    close_all_but(report_fd, go[0], descriptor_limit);
    char ignored = 0;
    while (read(go[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    if (request.directory != nullptr && chdir(request.directory) != 0) {
        report(report_fd, STAGE_DIRECTORY, errno);
        _exit(127);
    }
    // The program gets no input of ours: a console of its own would not
    // share our terminal's input either.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 0) < 0) {
        report(report_fd, STAGE_SETUP, errno);
        _exit(127);
    }
    keep_no_descriptors(descriptor_limit);
    restore_signals();
    execve(request.path, request.argv, request.envp);
    report(report_fd, STAGE_EXEC, errno);
    _exit(127);
}

int descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return limit.rlim_cur > 1048576 ? 1048576 : static_cast<int>(limit.rlim_cur);
}

bool read_report(int fd, Report* record) {
    for (;;) {
        ssize_t got = read(fd, record, sizeof *record);
        if (got == static_cast<ssize_t>(sizeof *record)) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

DWORD error_for(const Report& record) {
    if (record.stage == STAGE_DIRECTORY) return ERROR_DIRECTORY;
    if (record.stage == STAGE_EXEC && record.value == ENOENT) return ERROR_FILE_NOT_FOUND;
    return win32_error_from_errno(record.value);
}

}  // namespace

bool launch_detached(const LaunchRequest& request, LaunchResult* result) {
    int report_pipe[2];
    int go_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0) return set_last_error_from_errno(errno), false;
    if (pipe2(go_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        close(report_pipe[0]);
        close(report_pipe[1]);
        return set_last_error_from_errno(error), false;
    }
    int limit = descriptor_limit();
    pid_t middle = fork();
    if (middle == 0) {
        pid_t program = fork();
        if (program == 0) run_program(request, report_pipe[1], go_pipe, limit);
        report(report_pipe[1], program > 0 ? STAGE_PID : STAGE_FORK, program > 0 ? program : errno);
        _exit(0);
    }
    int fork_error = errno;
    close(report_pipe[1]);
    close(go_pipe[0]);
    if (middle < 0) {
        close(report_pipe[0]);
        close(go_pipe[1]);
        return set_last_error_from_errno(fork_error), false;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    Report record{};
    bool started = read_report(report_pipe[0], &record) && record.stage == STAGE_PID;
    if (started) {
        result->pid = record.value;
        result->exit_handle = os::open_process_handle(result->pid);
    }
    close(go_pipe[1]);
    DWORD error = started ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    if (!started && record.stage == STAGE_FORK) error = win32_error_from_errno(record.value);
    if (started && read_report(report_pipe[0], &record)) error = error_for(record);
    close(report_pipe[0]);
    if (error != ERROR_SUCCESS) {
        if (result->exit_handle >= 0) close(result->exit_handle);
        *result = LaunchResult{};
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace vesk::win32
