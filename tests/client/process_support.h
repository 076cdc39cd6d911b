// Real processes for the multi-process tests: the serve helper, the `vesk`
// tool and ffmpeg, each started without a shell and waited for with a bound.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts `argv[0]` (a path, or a name looked up on PATH) with standard output
// and standard error sent to the given files (empty: inherited). -1 on failure.
pid_t start_process(const std::vector<std::string>& argv, const std::string& stdout_path = "",
                    const std::string& stderr_path = "");
// Waits up to `seconds` for the process; its exit status (128 + signal when
// killed), or -1 when it did not end in time (it is then killed).
int wait_process(pid_t pid, double seconds);
// Runs a command to its end within `seconds`; its exit status as above.
int run_process(const std::vector<std::string>& argv, double seconds,
                const std::string& stdout_path = "", const std::string& stderr_path = "");

// Polls until `path` exists; false after `seconds`, or at once when the
// process `pid` (if given) has ended meanwhile.
bool wait_for_file(const std::string& path, double seconds, pid_t pid = -1);
bool file_exists(const std::string& path);
std::string read_file(const std::string& path);

// A fresh directory for one test, removed with its files at the end.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // An .avu path in this directory whose file name no other run uses: the
    // section is named by the file name alone, so tests running side by side
    // must not share one.
    std::string avu_file() const;

private:
    std::string path_;
};

// One export of the test clip by the serve helper, in a process of its own.
// Ends the export with SIGTERM (the user's abort) when destroyed.
class ServeRun {
public:
    // `options` go to the helper after its fixed arguments (--prerender, ...).
    ServeRun(const std::string& avu_path, int width, int height, int frames, int buffers,
             const std::vector<std::string>& options = {});
    ~ServeRun();
    // The marker file appeared: the server waits for a client.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Ends the export as the user's abort does; its exit status.
    int abort();
    // Kills the server at once; its exit status.
    int kill_now();
    // Waits for the export to end by itself (the client left); its exit status.
    int finish(double seconds);

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};
