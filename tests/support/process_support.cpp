/*
 * Starts the serve helper as a child process, waits for its marker file, then ends it exactly
 * once: by SIGTERM, by an immediate kill, or by a bounded wait for it to exit. The ServeRun
 * constructor builds the helper's argument list and sends its standard output to /dev/null. A run
 * counts as ready only when the child started and the .avu path appeared within 20 s. abort,
 * kill_now and finish all go through end, which sets waited_, so a later call or the destructor
 * returns -1 and leaves the process alone.
 */
#include "process_support.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

using Clock = std::chrono::steady_clock;

bool wait_for_file(const std::string& path, double seconds, ChildProcess* watched) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (!file_exists(path)) {
        if (Clock::now() > deadline) return false;
        // A zero-timeout check of the watched child: once it has exited the file will not come, so
        // the wait stops early.
        if (watched != nullptr && watched->wait(0, status)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string unique_avu_file(const ScratchDirectory& directory) {
    return directory / test_support::unique_file_name("clip", ".avu");
}

ServeRun::ServeRun(const std::string& avu_path, int width, int height, int frames, int buffers,
                   const std::vector<std::string>& options,
                   const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {
        SERVE_HELPER_PATH,      VESK_SRV_PATH,          avu_path,
        std::to_string(width),  std::to_string(height), std::to_string(frames),
        std::to_string(buffers)};
    argv.insert(argv.end(), options.begin(), options.end());
    process_.output_file = "/dev/null";
    // The short-circuit waits only after a successful start, and passing the process makes a
    // helper that dies at startup fail readiness quickly.
    ready_ = process_.start(argv, environment) && wait_for_file(avu_path, 20, &process_);
}

ServeRun::~ServeRun() {
    abort();
}

int ServeRun::abort() {
    // Also what keeps the destructor from signalling a child already reaped by finish or kill_now.
    if (waited_ || !process_.started()) return -1;
    process_.signal(SIGTERM);
    return end(20);
}

int ServeRun::kill_now() {
    if (waited_ || !process_.started()) return -1;
    process_.kill_now();
    return end(20);
}

int ServeRun::finish(double seconds) {
    if (waited_ || !process_.started()) return -1;
    return end(seconds);
}

int ServeRun::end(double seconds) {
    // Set before waiting, so even an end that times out is never waited for again.
    waited_ = true;
    const int status = process_.wait_exit(ms(seconds));
    // What the helper said on its standard error belongs in the test's log.
    std::cerr << process_.error_output();
    return status;
}
