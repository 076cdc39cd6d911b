// Starting the test binary itself as a child process and talking to it over
// its standard input and output, every wait bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kernel_test {

constexpr int kWaitMilliseconds = 30000;

// Path of the running test binary.
std::string self_path();

// Names unique to this test process, so parallel runs never meet.
std::string unique_name(const std::string& stem);

class Child {
  public:
    // Runs `<self> --child <mode> <arguments...>` with extra environment
    // entries ("NAME=value") added to ours.
    Child(const std::string& mode, const std::vector<std::string>& arguments,
          const std::vector<std::string>& extra_environment = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line the child prints, without its newline; "<timeout>" or
    // "<eof>" when none comes in time.
    std::string read_line(int milliseconds = kWaitMilliseconds);
    // Sends a line to the child's standard input.
    void send_line(const std::string& line);
    // Waits for the child's exit; its exit status, or -1 on time-out.
    int wait(int milliseconds = kWaitMilliseconds);
    void kill_hard();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool reaped_ = false;
    int exit_status_ = -1;
    std::string buffered_;
};

// Runs a child mode to its end and returns everything it printed, lines
// joined by '\n', then "<exit N>" if it failed; empty when it did not finish
// in time.
std::string run_child(const std::string& mode, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& extra_environment = {});

// Entry of the child side; returns the exit status.
int run_child_mode(int argc, char** argv);

}  // namespace kernel_test
