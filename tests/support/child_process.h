// Children for the multi-process tests, in the manner of libuv's test runner:
// a test starts its own binary again in a named role (`BINARY --child ROLE
// ARG...`, see child_role.h), or another program. The child's standard input
// and output are pipes to the test, its standard error goes to a file; each
// can be a file the test names instead. Every wait has a deadline; a child
// still running when its object goes is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// A generous bound for anything a child should do promptly, on a loaded machine.
constexpr int CHILD_WAIT_MS = 30000;

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts this test binary again in `role` with `args`, with `environment`
    // ("NAME=value" entries) added to ours. False when it cannot be started.
    bool start_role(const std::string& role, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& environment = {});
    // Starts `argv` the same way; argv[0] is the program's path, or a name
    // looked up on PATH.
    bool start(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {});
    bool started() const { return pid_ > 0 || reaped_; }
    pid_t pid() const { return pid_; }
    // The directory the child starts in; empty (the default): ours.
    std::string working_directory;
    // Files for the child's standard streams, set before it starts; empty (the
    // default) keeps the pipe or our own file. The input file is read from;
    // the output and error files are created or emptied, and stay when the
    // child goes. With an input file write_* fail; with an output file the
    // output is at its end at once; error_output() reads the error file.
    std::string input_file;
    std::string output_file;
    std::string error_file;

    // One line of the child's output without its newline; false at the end of
    // its output or after `timeout_ms`.
    bool read_line(std::string& line, int timeout_ms = CHILD_WAIT_MS);
    // The same, with "<timeout>" or "<eof>" in place of a line that did not come.
    std::string read_line(int timeout_ms = CHILD_WAIT_MS);
    // True when no output is waiting to be read (checked without waiting).
    bool silent();
    bool write_line(const std::string& line);
    bool write_all(const std::string& bytes);
    void close_input();
    bool signal(int number);
    void kill_now();
    // Waits for the exit; false after `timeout_ms` (the child goes on).
    // `status` is the exit code, or 128 + the signal that ended it.
    bool wait(int timeout_ms, int& status);
    // Waits for the exit; its status as above, or -1 when it did not end in
    // time (it is then killed).
    int wait_exit(int timeout_ms = CHILD_WAIT_MS);
    // The child's peak resident memory in KiB, known once a wait saw it end.
    long peak_memory_kb() const { return peak_memory_kb_; }
    // Everything the child wrote to its standard error so far.
    std::string error_output() const;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    long peak_memory_kb_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string error_path_;
    bool error_path_ours_ = false;
    std::string pending_;
};

// Runs `role` to its end and returns everything it printed, lines joined by
// '\n', then "<exit N>" when its status was not 0; empty when it could not be
// started or did not finish within `deadline_ms`.
std::string run_role(const std::string& role, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {},
                     int deadline_ms = CHILD_WAIT_MS);

// Runs `argv` to its end with its standard input empty and its output and
// errors sent to the given files (empty: discarded). Its status as wait_exit
// gives it: -1 when it did not end within `timeout_ms` (it is then killed).
int run_program(const std::vector<std::string>& argv, int timeout_ms,
                const std::string& output_file = "", const std::string& error_file = "");

// The running test binary, to be started again.
std::string self_executable();

}  // namespace test_support
