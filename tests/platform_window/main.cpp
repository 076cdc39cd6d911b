// Runs the tests, or a child role when started with --child ROLE. Every run
// gets a private runtime directory, so the tests see only their own endpoints.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_role.h"
#include "window_helpers.h"

int main(int argc, char** argv) {
    int code = 0;
    if (test_support::run_child_role_if_asked(argc, argv, code)) return code;
    std::string runtime = "/tmp/vesk-window-tests-" + std::to_string(getpid());
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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
