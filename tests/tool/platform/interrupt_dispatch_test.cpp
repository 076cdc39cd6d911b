// The user's interrupts as the tool receives them: the first one reaches the
// tool, a later one is left to the platform's default, and the handler of an
// event after which the system ends the process (a console closed) returns
// only once the tool's teardown is done, or after its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tool/platform/interrupt_dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<int> g_calls{0};
void count_call() {
    ++g_calls;
}

TEST(InterruptDispatch, TheFirstInterruptReachesTheToolAndASecondIsLeftToTheDefault) {
    g_calls = 0;
    InterruptDispatch dispatch(milliseconds(4000));
    dispatch.arm(count_call);
    EXPECT_TRUE(dispatch.deliver(false));
    EXPECT_FALSE(dispatch.deliver(false));
    EXPECT_EQ(g_calls.load(), 1);
    dispatch.torn_down();
    EXPECT_FALSE(dispatch.deliver(false));
    EXPECT_EQ(g_calls.load(), 1);
}

// The console closes while the tool runs: the tool hears it as an interrupt,
// and the handler returns (so the process may end) only after the teardown,
// however long the tool takes within the bound. The same when the console
// closes after a Ctrl+C the tool already took.
TEST(InterruptDispatch, AClosedConsoleWaitsForTheTeardown) {
    for (const bool after_ctrl_c : {false, true}) {
        SCOPED_TRACE(after_ctrl_c ? "after a Ctrl+C" : "alone");
        g_calls = 0;
        InterruptDispatch dispatch(milliseconds(60000));
        dispatch.arm(count_call);
        if (after_ctrl_c) {
            EXPECT_TRUE(dispatch.deliver(false));
        }
        std::atomic<bool> torn_down{false};
        std::atomic<bool> returned_before_teardown{false};
        std::atomic<bool> handled{false};
        std::thread console([&] {
            handled = dispatch.deliver(true);
            returned_before_teardown = !torn_down.load();
        });
        // The tool sees the interrupt, then tears down for a while.
        const Clock::time_point start = Clock::now();
        while (g_calls.load() == 0 && Clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(milliseconds(1));
        EXPECT_EQ(g_calls.load(), 1);
        std::this_thread::sleep_for(milliseconds(300));
        torn_down = true;
        dispatch.torn_down();
        console.join();
        EXPECT_TRUE(handled.load());
        EXPECT_FALSE(returned_before_teardown.load());
    }
}

// A teardown that never ends does not keep the handler past its bound.
TEST(InterruptDispatch, AClosedConsoleWaitsNoLongerThanTheBound) {
    g_calls = 0;
    InterruptDispatch dispatch(milliseconds(200));
    dispatch.arm(count_call);
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(dispatch.deliver(true));
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, 30.0);
    EXPECT_EQ(g_calls.load(), 1);
    dispatch.torn_down();
}

}  // namespace
