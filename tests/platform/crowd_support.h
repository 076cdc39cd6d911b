// What the long-run and crowd tests share with their child roles.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win32.h"

namespace window_test {

// The messages of the crowd windows (crowd_roles.cpp).
constexpr UINT CROWD_DOUBLE = WM_APP + 1;  // answers wParam * 2
constexpr UINT CROWD_POST = WM_APP + 2;    // counted
constexpr UINT CROWD_QUIT = WM_APP + 6;    // quits the thread's loop, answers CROWD_QUIT_ANSWER
constexpr UINT CROWD_NEVER_POSTED = WM_APP + 50;  // a filter that matches nothing queued
constexpr LRESULT CROWD_QUIT_ANSWER = 5;

// CPU time (user and system) a process has used so far, in milliseconds.
double process_cpu_ms(pid_t pid);

}  // namespace window_test
