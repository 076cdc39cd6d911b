/*
 * Spawns child processes for the client tests and waits on them, with optional stdout and stderr
 * redirects and a deadline that kills a child that overruns it. start_process builds a
 * null-terminated argv and runs it through posix_spawnp with the current environment. wait_process
 * polls every 5 ms and maps the outcome to an exit code, 128 plus the signal number, or -1.
 * TempDirectory makes a unique directory under TMPDIR or /tmp and removes it with its contents on
 * destruction. ServeRun starts the serve helper on an avu path and is ready once that file
 * appears; finish, abort or kill_now end it, or else its destructor sends SIGTERM.
 */
#include "process_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// With an empty path the descriptor stays inherited from the test process; otherwise the file is
// created or truncated, readable by its owner only.
void add_redirect(posix_spawn_file_actions_t* actions, int fd, const std::string& path) {
    if (!path.empty())
        posix_spawn_file_actions_addopen(actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

pid_t start_process(const std::vector<std::string>& argv, const std::string& stdout_path,
                    const std::string& stderr_path) {
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the spawn. The const_cast is needed
    // because posix_spawnp takes char* const[].
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    add_redirect(&actions, STDOUT_FILENO, stdout_path);
    add_redirect(&actions, STDERR_FILENO, stderr_path);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]. On failure -1 is returned, which wait_process
    // rejects.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

int wait_process(pid_t pid, double seconds) {
    if (pid <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child runs, so the loop polls until the child
        // exits, waitpid errors, or the deadline passes.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (Clock::now() > deadline) {
            // An overrun child is killed and reaped so that it leaves no zombie, and the caller
            // sees -1, as for any failure.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example, a child ended by SIGTERM (15) gives 143, as shells report it.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int run_process(const std::vector<std::string>& argv, double seconds, const std::string& stdout_path,
                const std::string& stderr_path) {
    return wait_process(start_process(argv, stdout_path, stderr_path), seconds);
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool wait_for_file(const std::string& path, double seconds, pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!file_exists(path)) {
        if (Clock::now() > deadline) return false;
        // Stops waiting once the watched child has exited, since the file will not appear then;
        // this also consumes the child's exit status.
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDirectory::TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vesk_client_XXXXXX";
    // mkdtemp replaces the XXXXXX in place. On failure path_ stays empty, and the destructor
    // removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

std::string TempDirectory::avu_file() const {
    // The pid plus a process-wide counter keep names distinct across test processes and calls,
    // e.g. clip_4242_0.avu, then clip_4242_1.avu.
    static std::atomic<int> counter{0};
    return file("clip_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".avu");
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ServeRun::ServeRun(const std::string& avu_path, int width, int height, int frames, int buffers,
                   const std::vector<std::string>& options) {
    std::vector<std::string> argv = {SERVE_HELPER_PATH,      VESK_SRV_PATH,           avu_path,
                                     std::to_string(width),  std::to_string(height),
                                     std::to_string(frames), std::to_string(buffers)};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = start_process(argv);
    // The run is not ready when the spawn failed, when the file did not appear within 20 seconds,
    // or when the helper exited first.
    ready_ = pid_ > 0 && wait_for_file(avu_path, 20, pid_);
}

ServeRun::~ServeRun() {
    // A run that was never finished or aborted is ended here with SIGTERM.
    if (pid_ > 0) abort();
}

int ServeRun::abort() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int status = wait_process(pid_, 20);
    pid_ = -1;
    return status;
}

int ServeRun::kill_now() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    const int status = wait_process(pid_, 20);
    pid_ = -1;
    return status;
}

// Waits without sending a signal, for runs expected to exit on their own. pid_ is reset in every
// case, so later calls return -1.
int ServeRun::finish(double seconds) {
    if (pid_ <= 0) return -1;
    const int status = wait_process(pid_, seconds);
    pid_ = -1;
    return status;
}
