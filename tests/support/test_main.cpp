// The entry of a test binary whose tests start it again as a child: in a
// role when asked for one, else the tests.
#include <gtest/gtest.h>

#include "child_role.h"

int main(int argc, char** argv) {
    int status = 0;
    if (test_support::run_child_role_if_asked(argc, argv, status)) return status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
