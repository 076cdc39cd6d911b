// What the window tests share: window handles as text between processes, the
// endpoint files of this user's windows, the process's open descriptors. The
// children of the multi-process tests are the test binary in the roles of
// window_roles.cpp, started with the shared child support.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "win32.h"

namespace window_test {

constexpr int WAIT_MS = 10000;  // generous bound for anything a child should do promptly

using test_support::ChildProcess;

std::string handle_text(HWND window);
HWND handle_from_text(const std::string& text);

// Starts `child` in `role`, a role whose first line is the handle of the
// window it made, and answers that window; null when the child did not start
// or did not report one.
HWND start_window_owner(ChildProcess& child, const std::string& role,
                        const std::vector<std::string>& args = {});
// Starts `sender` in the role that sends `message` with `w_param` to `window`
// once, waiting at most `timeout_ms`; true once it says it is sending. Its
// next line is "done <returned> <last error> <result variable>".
bool start_sender(ChildProcess& sender, HWND window, UINT message, WPARAM w_param, int timeout_ms);

// The directory that holds the endpoints of this user's windows.
// The environment variable that hands a test run's endpoint directory to its
// children (the layer itself never looks at the environment for it).
constexpr char ENDPOINTS_VARIABLE[] = "VESK_WINDOW_TEST_ENDPOINTS";
std::string endpoint_directory();
std::vector<std::string> endpoint_files();
int open_descriptor_count();

}  // namespace window_test
