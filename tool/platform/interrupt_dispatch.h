// How the user's interrupts reach the tool, apart from the platform's way of
// receiving them (host_platform_<platform>.cpp). The first interrupt is handed
// to the tool's function; a later one is left to the platform's default (a
// second Ctrl+C ends a stuck process). Some events end the process as soon as
// their handler returns (Windows, on closing the console, logging off or
// shutting down): their handler waits, within a bound, until the tool's
// teardown is done, so that a serving run still removes its marker and a read
// still disconnects from its server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class InterruptDispatch {
  public:
    // `teardown_bound`: how long the handler of a process-ending event waits
    // for the teardown (Windows ends the process after about 5 s anyway).
    explicit InterruptDispatch(std::chrono::milliseconds teardown_bound)
        : teardown_bound_(teardown_bound) {}

    // From now on interrupts go to `on_interrupt`, until torn_down(). With
    // `every_interrupt` the later ones are taken (and dropped) too.
    void arm(void (*on_interrupt)(), bool every_interrupt = false);
    // One interrupt, on the thread the platform runs its handler on. True when
    // the tool took it: the first one, every later one when armed so, and
    // every one after which the process ends, which returns only once the
    // teardown is done or the bound has passed. False leaves it to the
    // platform's default handling.
    bool deliver(bool ends_process);
    // The teardown is done: no call of `on_interrupt` runs after this returns
    // (one in progress is waited for), and a waiting deliver() returns.
    void torn_down();

  private:
    const std::chrono::milliseconds teardown_bound_;
    std::mutex lock_;
    std::condition_variable changed_;
    void (*on_interrupt_)() = nullptr;  // null once torn down
    bool handed_over_ = false;          // the first interrupt reached on_interrupt_
    bool every_interrupt_ = false;      // later interrupts are taken too
    bool calling_ = false;              // on_interrupt_ runs now
    bool torn_down_ = false;
};
