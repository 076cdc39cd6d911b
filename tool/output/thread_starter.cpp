/*
 * Starts a worker thread that runs the given body as it is.
 */
#include "thread_starter.h"

std::thread start_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}
