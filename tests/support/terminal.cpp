/*
 * Opens a pseudo-terminal master in the constructor and exposes the other side's device name for a
 * child to write to. drain appends to text_, so each call returns everything read since
 * construction.
 */
#include "terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace test_support {

Terminal::Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) device_ = name;
    // Non-blocking, so drain stops when nothing is pending instead of hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
    if (master_ >= 0) close(master_);
}

std::string Terminal::drain() {
    char buffer[4096];
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;)
        text_.append(buffer, static_cast<size_t>(got));
    return text_;
}

}  // namespace test_support
