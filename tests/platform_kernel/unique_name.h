// Names of named objects unique to this test process, so parallel runs never meet.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace kernel_test {

inline std::string unique_name(const std::string& stem) {
    static std::atomic<int> counter{0};
    return "vesk-kernel-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           stem;
}

}  // namespace kernel_test
