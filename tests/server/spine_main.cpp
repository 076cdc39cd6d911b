// The test binary's entry. Started as `--child ROLE`, it is the child of a
// multi-process test instead of running the tests.
#include <gtest/gtest.h>

#include "child_role.h"
#include "server/lifecycle.h"
#include "vesk_win32_ext.h"

int main(int argc, char** argv) {
    // The tests link the server's core directly, so no module entry runs:
    // the executable stands in for the plug-in's module.
    set_module_instance(vesk_module_from_address(reinterpret_cast<const void*>(&main)));
    int status = 0;
    if (test_support::run_child_role_if_asked(argc, argv, status)) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
