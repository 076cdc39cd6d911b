/*
 * Implements InterruptDispatch with all state under one mutex. arm() resets it, deliver() runs the
 * tool's function for the first interrupt and, for a process-ending event, waits on the condition
 * variable, and torn_down() waits for a running call before clearing the function and waking that
 * wait.
 */
#include "interrupt_dispatch.h"

void InterruptDispatch::arm(void (*on_interrupt)(), bool every_interrupt) {
    std::lock_guard<std::mutex> hold(lock_);
    on_interrupt_ = on_interrupt;
    every_interrupt_ = every_interrupt;
    handed_over_ = false;
    torn_down_ = false;
}

bool InterruptDispatch::deliver(bool ends_process) {
    std::unique_lock<std::mutex> hold(lock_);
    const bool first = !handed_over_ && on_interrupt_ != nullptr;
    if (first) {
        handed_over_ = true;
        calling_ = true;
        void (*on_interrupt)() = on_interrupt_;
        // The mutex is released while the function runs, so a second interrupt arriving meanwhile
        // finds handed_over_ set and is answered at once rather than blocking on the mutex.
        hold.unlock();
        on_interrupt();
        hold.lock();
        calling_ = false;
        changed_.notify_all();
    }
    if (!ends_process) return first || (every_interrupt_ && on_interrupt_ != nullptr);
    // Nothing armed, or armed and torn down: nothing to wait for.
    changed_.wait_for(hold, teardown_bound_,
                      [this] { return torn_down_ || on_interrupt_ == nullptr; });
    return true;
}

void InterruptDispatch::torn_down() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !calling_; });
    on_interrupt_ = nullptr;
    torn_down_ = true;
    changed_.notify_all();
}
