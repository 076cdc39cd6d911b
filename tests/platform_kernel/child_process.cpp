/*
 * Starts this same executable as a child process in a named mode, with pipes on its standard input
 * and output. Child writes lines to that input, reads buffered lines from that output with a time
 * limit, and waits for exit through a pidfd. The destructor kills and reaps any child still
 * running. run_child builds on Child to collect all of a child's output plus a note of a nonzero
 * exit status.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

extern char** environ;

namespace kernel_test {

// Resolves the running executable through /proc/self/exe. It returns an empty string if readlink
// fails.
std::string self_path() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

std::string unique_name(const std::string& stem) {
    // The pid and an atomic per-process counter make each name distinct both across processes and
    // across calls in one process.
    static std::atomic<int> counter{0};
    return "vesk-kernel-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           stem;
}

Child::Child(const std::string& mode, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extra_environment) {
    std::string self = self_path();
    std::vector<std::string> words{self, "--child", mode};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The char pointers refer into words and environment_words, which must outlive the posix_spawn
    // call below.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_words(extra_environment);
    std::vector<char*> envp;
    for (std::string& entry : environment_words) envp.push_back(entry.data());
    // Extra entries go ahead of the inherited environment, so a first-match lookup such as getenv
    // finds them over an inherited entry of the same name.
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);

    int input[2], output[2];
    // Both pipes are close-on-exec. The dup2 onto descriptors 0 and 1 gives the child copies
    // without that flag, so only stdin and stdout survive into it.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    pid_t pid = -1;
    int error = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copies of the child's ends; otherwise reading from_child_ would
    // never see end-of-file after the child exits.
    close(input[0]);
    close(output[1]);
    to_child_ = input[1];
    from_child_ = output[0];
    if (error != 0) return;
    pid_ = pid;
    // Without a pidfd, pidfd_ stays negative and wait falls back to a blocking waitpid.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

Child::~Child() {
    // An unreaped child is killed and reaped so it is not left running or as a zombie.
    if (pid_ > 0 && !reaped_) {
        kill_hard();
        wait();
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
}

// Returns one line without its newline, buffering any surplus. It gives "<timeout>" when nothing
// arrives within the limit and "<eof>" when the child's output closes.
std::string Child::read_line(int milliseconds) {
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd watch{from_child_, POLLIN, 0};
        int ready = poll(&watch, 1, milliseconds);
        // A poll interrupted by a signal is retried rather than reported as a timeout.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "<timeout>";
        char chunk[512];
        ssize_t got = read(from_child_, chunk, sizeof chunk);
        if (got <= 0) return "<eof>";
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

void Child::send_line(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(to_child_, text.data(), text.size());
    (void)ignored;
}

// Returns -1 if the child never started, the pidfd shows no exit within the limit, or waitpid
// fails. Once reaped, the status is cached. A signal gives 128 plus its number, so SIGKILL (9)
// reads as 137.
int Child::wait(int milliseconds) {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        pollfd watch{pidfd_, POLLIN, 0};
        if (pidfd_ >= 0 && poll(&watch, 1, milliseconds) <= 0) return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_status_;
}

void Child::kill_hard() {
    // Only signals a child not yet reaped, so a pid that may have been reused is never signalled.
    if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
}

// Joins every output line with '\n' until end-of-file. A nonzero exit adds a last line, e.g.
// output "a", "b" and exit 2 give "a\nb\n<exit 2>". The result is empty if the child failed to
// start or a read timed out.
std::string run_child(const std::string& mode, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& extra_environment) {
    Child child(mode, arguments, extra_environment);
    if (!child.started()) return {};
    std::string printed;
    for (;;) {
        std::string line = child.read_line();
        if (line == "<eof>") break;
        if (line == "<timeout>") return {};
        if (!printed.empty()) printed += '\n';
        printed += line;
    }
    int status = child.wait();
    if (status != 0) printed += "\n<exit " + std::to_string(status) + ">";
    return printed;
}

}  // namespace kernel_test
