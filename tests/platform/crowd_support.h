// What the long-run and crowd tests share with their child roles.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "win32.h"

namespace window_test {

// The messages of the crowd windows (crowd_roles.cpp).
constexpr UINT kCrowdDouble = WM_APP + 1;  // answers wParam * 2
constexpr UINT kCrowdPost = WM_APP + 2;    // counted
constexpr UINT kCrowdQuit = WM_APP + 6;    // quits the thread's loop, answers kCrowdQuitAnswer
constexpr UINT kCrowdNeverPosted = WM_APP + 50;  // a filter that matches nothing queued
constexpr LRESULT kCrowdQuitAnswer = 5;

// CPU time (user and system) a process has used so far, in milliseconds.
double process_cpu_ms(pid_t pid);

}  // namespace window_test
