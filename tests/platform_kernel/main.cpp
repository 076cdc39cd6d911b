// Runs the tests, or one child mode when started as `--child <mode> ...`.
#include <gtest/gtest.h>

#include <cstring>

#include "child_process.h"

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--child") == 0)
        return kernel_test::run_child_mode(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
