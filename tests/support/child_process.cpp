/*
 * Starts a child process with posix_spawnp and lets a test talk to it and wait for it under
 * deadlines. The child's standard input and output go to pipes or named files, and its standard
 * error goes to a temporary or named file. start sets pid_, input_ and output_; read_line collects
 * bytes in pending_ and hands out whole lines; wait reaps the child once with wait4 and caches its
 * status and peak memory, so later waits repeat the answer. The destructor closes the input, kills
 * and reaps a child not yet reaped, and removes a temporary error file. run_role and run_program
 * each wrap one whole run.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "child_role.h"
#include "scratch_files.h"

// The process environment, appended after the caller's entries to make the child's environment.
extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped to 0. A passed deadline then gives poll a zero
// timeout rather than a negative one, which poll would treat as waiting forever.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Folds a raw wait status into one number: the exit code for a normal exit, otherwise 128 plus the
// signal, so a child ended by SIGKILL (9) gives 137.
int status_of(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

ChildProcess::~ChildProcess() {
    close_input();
    if (pid_ > 0) {
        // The kill comes before the blocking waitpid, so the wait cannot hang on a running child
        // and no zombie outlives the object.
        kill(pid_, SIGKILL);
        int raw = 0;
        waitpid(pid_, &raw, 0);
    }
    if (output_ >= 0) close(output_);
    // Only a file made here by mkostemp is removed; an error file the test named stays.
    if (error_path_ours_) unlink(error_path_.c_str());
}

// Builds this binary's own command line for the role and starts it like any other program.
bool ChildProcess::start_role(const std::string& role, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment) {
    return start(child_role_command(role, args), environment);
}

bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    // Refuses a second start while a child is live, and an empty argv, since argv[0] names the
    // program.
    if (pid_ > 0 || argv.empty()) return false;
    // Pipe ends the test keeps, and the ends (or opened files) that become
    // the child's standard streams; -1 where the stream is not a pipe.
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    int error_fd = -1;
    const auto close_all = [&] {
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], error_fd})
            if (fd >= 0) close(fd);
    };
    // Pipes are made only for streams with no named file. O_CLOEXEC keeps the test's own ends out
    // of the child, which receives its ends through dup2; the copy dup2 makes does not carry
    // close-on-exec.
    if ((input_file.empty() && pipe2(to_child, O_CLOEXEC) != 0) ||
        (output_file.empty() && pipe2(from_child, O_CLOEXEC) != 0)) {
        close_all();
        return false;
    }
    if (error_file.empty()) {
        // The temporary file goes under TMPDIR when it is set and not empty, otherwise under /tmp;
        // mkostemp rewrites the XXXXXX in place, so error_template then holds the real path.
        const char* base = std::getenv("TMPDIR");
        std::string error_template = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                                     "/vesk-child-stderr-XXXXXX";
        error_fd = mkostemp(error_template.data(), O_CLOEXEC);
        if (error_fd < 0) {
            close_all();
            return false;
        }
        error_path_ = error_template;
        error_path_ours_ = true;
    } else {
        error_path_ = error_file;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Named output and error files are created or truncated with mode 0600, so whatever they held
    // before is replaced.
    const int created = O_WRONLY | O_CREAT | O_TRUNC;
    if (input_file.empty())
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    if (output_file.empty())
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), created, 0600);
    if (error_file.empty())
        posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), created, 0600);
    // The directory change happens in the child before the exec, so the test's own working
    // directory stays as it was.
    if (!working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());

    // Added entries come first, so they win over ours of the same name.
    std::vector<std::string> env_strings(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
    std::vector<char*> env_pointers;
    for (std::string& entry : env_strings) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    // argv is copied because posix_spawnp takes non-const char pointers; both pointer arrays end
    // with the null that posix_spawnp requires.
    std::vector<std::string> arguments = argv;
    std::vector<char*> argument_pointers;
    for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);

    // posix_spawnp searches PATH when argv[0] contains no slash.
    const int result = posix_spawnp(&pid_, argument_pointers[0], &actions, nullptr,
                                    argument_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The test keeps the write end of the input pipe and the read end of the output pipe. Those
    // ends are set to -1 in the arrays, so close_all closes only the child's ends and the error
    // file, of which the child holds its own copies.
    input_ = to_child[1];
    output_ = from_child[0];
    to_child[1] = from_child[0] = -1;
    close_all();
    // On failure pid_ goes back to -1, so started() is false; the kept pipe ends stay set and the
    // destructor closes them.
    if (result != 0) {
        pid_ = -1;
        return false;
    }
    // A child that ends before reading all its input fails the write, rather
    // than ending the test with SIGPIPE.
    if (input_ >= 0) ::signal(SIGPIPE, SIG_IGN);
    // Restarting after a child that was already reaped forgets the old status.
    reaped_ = false;
    return true;
}

// Serves a line already in pending_ before reading more, so bytes after a newline wait for the
// next call. Otherwise it reads 512-byte chunks until a newline arrives, the output ends (read
// returns 0), an error occurs or the deadline passes. A last line without a newline stays in
// pending_ and is never returned.
bool ChildProcess::read_line(std::string& line, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        if (output_ < 0) return false;
        pollfd waiting = {output_, POLLIN, 0};
        // Each poll waits only for what is left of the single deadline, so all reads together stay
        // within timeout_ms; EINTR retries with the remaining time.
        const int ready = poll(&waiting, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[512];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

std::string ChildProcess::read_line(int timeout_ms) {
    // This deadline starts with the inner call's, and the clock check below compares against it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    if (read_line(line, timeout_ms)) return line;
    // Either the output ended or the time ran out; the clock tells which.
    return remaining_ms(deadline) == 0 ? "<timeout>" : "<eof>";
}

// Unread bytes in pending_ count as waiting output, and with an output file there is no pipe to
// read. A zero poll timeout checks without blocking; end of output also makes poll report, so a
// closed pipe counts as not silent.
bool ChildProcess::silent() {
    if (!pending_.empty()) return false;
    if (output_ < 0) return true;
    pollfd waiting = {output_, POLLIN, 0};
    return poll(&waiting, 1, 0) == 0;
}

// Fails when there is no input pipe (an input file, or after close_input) and on a short write,
// since it makes a single write call.
bool ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 &&
           write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Loops over partial writes. With SIGPIPE ignored, writing to a child that has gone fails and
// returns false. An empty string gives true even without an input pipe, because done already
// equals the size of 0.
bool ChildProcess::write_all(const std::string& bytes) {
    size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        const ssize_t wrote = write(input_, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return done == bytes.size();
}

// The descriptor is set to -1, so the destructor's later call does nothing; closing the pipe gives
// the child end of input.
void ChildProcess::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

bool ChildProcess::signal(int number) {
    return pid_ > 0 && kill(pid_, number) == 0;
}

void ChildProcess::kill_now() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

// Polls wait4 with WNOHANG so the deadline holds instead of blocking. wait4 also fills the child's
// resource use, and its ru_maxrss becomes peak_memory_kb_.
bool ChildProcess::wait(int timeout_ms, int& status) {
    if (reaped_) {
        status = status_;
        return true;
    }
    if (pid_ <= 0) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw = 0;
        struct rusage usage {};
        const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
        if (done == pid_) {
            pid_ = -1;
            reaped_ = true;
            peak_memory_kb_ = usage.ru_maxrss;
            status_ = status_of(raw);
            status = status_;
            return true;
        }
        // The deadline is checked after wait4, so a zero timeout still reaps a child that has
        // already ended.
        if (remaining_ms(deadline) == 0) return false;
        // Polls the exit at a short interval; the bound is the deadline.
        usleep(2 * 1000);
    }
}

// On timeout the child is killed and reaped within CHILD_WAIT_MS so it leaves no zombie; -1 is
// returned whatever status the kill produced.
int ChildProcess::wait_exit(int timeout_ms) {
    int status = -1;
    if (wait(timeout_ms, status)) return status;
    kill_now();
    wait(CHILD_WAIT_MS, status);
    return -1;
}

std::string ChildProcess::error_output() const {
    return read_file(error_path_);
}

// Joins the lines with '\n' and adds no trailing newline; the exit wait gets only what is left of
// the same deadline. For example, lines "a" and "b" with exit status 3 give "a\nb\n<exit 3>".
std::string run_role(const std::string& role, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment, int deadline_ms) {
    ChildProcess child;
    if (!child.start_role(role, args, environment)) return {};
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    std::string printed;
    std::string line;
    bool first = true;
    while (child.read_line(line, remaining_ms(deadline))) {
        if (!first) printed += '\n';
        printed += line;
        first = false;
    }
    // Time ran out before the output ended; returning here leaves the child to the destructor,
    // which kills it.
    if (remaining_ms(deadline) == 0) return {};
    const int status = child.wait_exit(remaining_ms(deadline));
    if (status < 0) return {};
    if (status != 0) printed += "\n<exit " + std::to_string(status) + ">";
    return printed;
}

// Empty file names become /dev/null. The input pipe is closed at once, so the child reads end of
// input immediately, and a program that cannot be spawned gives -1.
int run_program(const std::vector<std::string>& argv, int timeout_ms,
                const std::string& output_file, const std::string& error_file) {
    ChildProcess child;
    child.output_file = output_file.empty() ? "/dev/null" : output_file;
    child.error_file = error_file.empty() ? "/dev/null" : error_file;
    if (!child.start(argv)) return -1;
    child.close_input();
    return child.wait_exit(timeout_ms);
}

// readlink does not terminate its result, so the returned length builds the string; the result is
// empty when the link cannot be read.
std::string self_executable() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace test_support
