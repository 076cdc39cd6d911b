// Children for the multi-process tests: the test binary started again with a
// role, talking to the test through its standard input and output, one line
// per exchange. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win32.h"

namespace window_test {

constexpr int kWaitMs = 10000;  // generous bound for anything a child should do promptly

class ChildProcess {
  public:
    // Starts this test binary as `--window-child role args...`.
    bool start(const std::string& role, const std::vector<std::string>& args = {});
    ~ChildProcess();

    // Reads one line; false when none came within the time-out or the child ended.
    bool read_line(std::string& line, int timeout_ms = kWaitMs);
    // True when the child has written nothing yet (checked without waiting).
    bool silent();
    bool write_line(const std::string& line);
    // Waits for the exit and returns the status code, or -1 after the time-out
    // (the child is then killed) or for a signal.
    int wait_exit(int timeout_ms = kWaitMs);
    void kill_now();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;
};

// Runs the role named in argv, if any; returns true when this process was a
// child (its exit code is in *code).
bool run_child_role(int argc, char** argv, int* code);

std::string handle_text(HWND window);
HWND handle_from_text(const std::string& text);

// The directory that holds the endpoints of this user's windows.
std::string endpoint_directory();
std::vector<std::string> endpoint_files();
int open_descriptor_count();

}  // namespace window_test
