// The test binary's entry. Started with VESK_SPINE_ROLE set, it is the child
// of a multi-process test instead of running the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "server/lifecycle.h"
#include "serving_child.h"
#include "vesk_win32_ext.h"

int main(int argc, char** argv) {
    // The tests link the server's core directly, so no module entry runs:
    // the executable stands in for the plug-in's module.
    set_module_instance(vesk_module_from_address(reinterpret_cast<const void*>(&main)));
    if (const char* role = std::getenv("VESK_SPINE_ROLE")) return run_child_role(role);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
