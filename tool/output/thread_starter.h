// How the tool's worker threads are started: through a function that a test
// can swap for one that refuses, as a system out of threads does.
#pragma once

#include <functional>
#include <thread>

// Starts a thread that runs `body`; throws std::system_error when the system
// has no thread to give.
using ThreadStarter = std::thread (*)(std::function<void()> body);
std::thread start_thread(std::function<void()> body);
