// Names of named objects unique to this test process, so parallel runs never meet.
#pragma once

#include <string>

#include "scratch_files.h"

namespace kernel_test {

inline std::string unique_name(const std::string& stem) {
    return test_support::unique_file_name("vesk-kernel-test-" + stem, "");
}

}  // namespace kernel_test
