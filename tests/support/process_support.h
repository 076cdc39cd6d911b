// Real processes for the multi-process tests: the serve helper, the `vesk`
// tool and ffmpeg, each started through the shared ChildProcess (without a
// shell) and waited for with a bound.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"

using test_support::ChildProcess;
using test_support::file_exists;
using test_support::lines_of;
using test_support::read_file;
using test_support::run_program;
using test_support::ScratchDirectory;

// Milliseconds in `seconds`, for the waits of the shared child support.
constexpr int ms(double seconds) {
    return static_cast<int>(seconds * 1000);
}

// Polls until `path` exists; false after `seconds`, or at once when `watched`
// (if given) has ended meanwhile.
bool wait_for_file(const std::string& path, double seconds, ChildProcess* watched = nullptr);

// An .avu path in `directory` whose file name no other run uses.
std::string unique_avu_file(const ScratchDirectory& directory);

// One export of the test clip by the serve helper, in a process of its own.
// Ends the export with SIGTERM (the user's abort) when destroyed.
class ServeRun {
  public:
    // `options` go to the helper after its fixed arguments (--prerender, ...);
    // `environment` ("NAME=value" entries, VESK_HELPER_FAIL_FRAME, ...) is
    // added to ours for the helper alone.
    ServeRun(const std::string& avu_path, int width, int height, int frames, int buffers,
             const std::vector<std::string>& options = {},
             const std::vector<std::string>& environment = {});
    ~ServeRun();
    // The marker file appeared: the server waits for a client.
    bool ready() const { return ready_; }
    ChildProcess& process() { return process_; }
    // Ends the export as the user's abort does; its exit status.
    int abort();
    // Kills the server at once; its exit status.
    int kill_now();
    // Waits for the export to end by itself (the client left); its exit status.
    int finish(double seconds);

  private:
    // Waits for the end once; -1 when it was waited for already or did not end in time.
    int end(double seconds);

    ChildProcess process_;
    bool waited_ = false;
    bool ready_ = false;
};
