// The launcher tests' entry: the binary is also the child the tests start.
#include <gtest/gtest.h>

#include <cstring>

#include "launch_child.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], LAUNCH_CHILD_FLAG) == 0)
        return run_launch_child(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
