/*
 * Runs the window tests' child processes: start spawns this same binary as `--window-child role
 * args`, with pipes on the child's standard input and output. read_line collects output in
 * buffered_ and hands it out one line at a time before a deadline. wait_exit reaps the child and
 * kills it on time-out, and the destructor kills and reaps any child still running, then closes
 * both pipe ends. Helper functions turn window handles into decimal text and back for the line
 * protocol, and list the endpoint directory and this process's open descriptors.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace window_test {

bool ChildProcess::start(const std::string& role, const std::vector<std::string>& args) {
    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except the two that dup2 places on
    // descriptors 0 and 1, which lose the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<std::string> words = {"/proc/self/exe", "--window-child", role};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int result = posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so that once the child exits, read returns 0 and
    // read_line reports the end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    // On a failed spawn the pipe descriptors stay in to_child_ and from_child_, and the destructor
    // closes them.
    if (result != 0) pid_ = -1;
    return result == 0;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        wait_exit(kWaitMs);
    }
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
}

// A whole line already buffered is returned first, without polling: with "a\nb" buffered it
// returns "a" and keeps "b". A poll time-out or error loops back to recompute the time left, while
// end of file or a read error returns false and keeps any partial line.
bool ChildProcess::read_line(std::string& line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{from_child_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[256];
        ssize_t got = read(from_child_, chunk, sizeof(chunk));
        if (got <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

// Text already buffered counts as output. A closed pipe also makes poll report the descriptor, so
// an ended child is not silent.
bool ChildProcess::silent() {
    if (!buffered_.empty()) return false;
    pollfd entry{from_child_, POLLIN, 0};
    return poll(&entry, 1, 0) == 0;
}

bool ChildProcess::write_line(const std::string& line) {
    std::string text = line + "\n";
    return write(to_child_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Polls every 2 ms. At the deadline it kills the child and reaps it blocking, and it clears pid_
// in every case, so the destructor does not signal a reaped pid.
int ChildProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        usleep(2000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::kill_now() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

// The handle's value as signed decimal text; handle_from_text parses it back, and text that is not
// a number gives a null handle.
std::string handle_text(HWND window) {
    char text[32];
    std::snprintf(text, sizeof(text), "%lld",
                  static_cast<long long>(reinterpret_cast<intptr_t>(window)));
    return text;
}

HWND handle_from_text(const std::string& text) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

// XDG_RUNTIME_DIR is set by the window tests' main to a directory private to the run.
std::string endpoint_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime) + "/vesk";
}

// Names starting with '.' are skipped, which drops "." and "..". A missing directory gives an
// empty list.
std::vector<std::string> endpoint_files() {
    std::vector<std::string> names;
    DIR* listing = opendir(endpoint_directory().c_str());
    if (listing == nullptr) return names;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

// The count includes the descriptor that opendir holds while listing, so only differences between
// two calls are meaningful.
int open_descriptor_count() {
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    return count;
}

}  // namespace window_test
