// Runs the tests, or a child role when started with --child ROLE. Every run
// gets a private endpoint directory, handed to its children in the
// environment, so the tests see only their own endpoints.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_role.h"
#include "vesk_win32_ext.h"
#include "window_helpers.h"

int main(int argc, char** argv) {
    const bool child = getenv(window_test::ENDPOINTS_VARIABLE) != nullptr;
    std::string runtime = "/tmp/vesk-window-tests-" + std::to_string(getpid());
    if (!child) {
        mkdir(runtime.c_str(), 0700);
        setenv(window_test::ENDPOINTS_VARIABLE, (runtime + "/vesk").c_str(), 1);
    }
    if (!vesk_set_endpoint_directory(getenv(window_test::ENDPOINTS_VARIABLE))) return 3;
    int code = 0;
    if (test_support::run_child_role_if_asked(argc, argv, code)) return code;
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    {
        // Tests that kill a window's process leave its endpoint behind; the
        // next process to open a window removes it, as a new start would.
        window_test::ChildProcess successor;
        if (successor.start_role("owner", {"idle"})) {
            std::string line;
            successor.read_line(line);
            successor.write_line("exit");
            successor.wait_exit();
        }
    }
    std::string vesk = runtime + "/vesk";
    rmdir(vesk.c_str());
    rmdir(runtime.c_str());
    return result;
}
