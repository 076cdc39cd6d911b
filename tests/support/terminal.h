// A pseudo-terminal for a child's standard error (ChildProcess::error_file =
// device()), as a user's terminal: what the child draws there, '\r' and all,
// is read back from the other side.
#pragma once

#include <string>

namespace test_support {

class Terminal {
  public:
    // device() is empty when no pseudo-terminal could be made.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& device() const { return device_; }
    // What was written to the terminal so far (read without waiting).
    std::string drain();

  private:
    int master_ = -1;
    std::string device_;
    std::string text_;
};

}  // namespace test_support
