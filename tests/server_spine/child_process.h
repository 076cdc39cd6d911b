// A real child process for the multi-process tests: its standard input and
// output are pipes to the test, its standard error goes to a file. Every wait
// has a bound; a child still running at destruction is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts `argv` (argv[0] is the program path) with `environment` added to
    // ours ("NAME=value" entries). False when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    // One line of the child's output without its newline; false at the end of
    // its output or after `timeout_ms`.
    bool read_line(std::string& line, int timeout_ms);
    bool write_line(const std::string& line);
    void close_input();
    bool signal(int number);
    // Waits for the exit; false after `timeout_ms`. `status` is the exit code,
    // or 128 + the signal that ended it.
    bool wait(int timeout_ms, int& status);
    // Everything the child wrote to its standard error so far.
    std::string error_output() const;
    pid_t pid() const { return pid_; }
    // The directory the child starts in; empty (the default): ours.
    std::string working_directory;

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string error_path_;
    std::string pending_;
};

// The running test binary, to be started again as a child.
std::string self_executable();
// A fresh directory under the system's temporary directory; removed by the caller.
std::string make_temporary_directory(const char* tag);
void remove_tree(const std::string& path);
bool file_exists(const std::string& path);
