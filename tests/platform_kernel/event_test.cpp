// Named events across processes: latching auto-reset sets, one release per
// set, time-outs and per-handle rights.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "child_process.h"
#include "unique_name.h"
#include "win32.h"

namespace {

using kernel_test::unique_name;
using test_support::ChildProcess;
using test_support::run_role;

// The access mask the set-event role is given, as decimal text so that it can travel on the
// child's command line; the access-rights test shows the child opening the event with just that
// mask.
const std::string kModify = std::to_string(EVENT_MODIFY_STATE);
const std::string kSynchronize = std::to_string(SYNCHRONIZE);

// The line a wait-event child prints for one wait result, so a test can compare it with the WAIT_
// constant it expects, e.g. "wait 0" for WAIT_OBJECT_0.
std::string wait_line(DWORD result) {
    return "wait " + std::to_string(result);
}

// Starts a child that waits for the event `name` `rounds` times, each for at
// most `timeout_ms`, reporting each wait's result; true once it says it is
// waiting.
bool start_waiter(ChildProcess& waiter, const std::string& name, const std::string& timeout_ms,
                  const std::string& rounds) {
    // The "waiting" line only says the child has started the role, not that it already sleeps in
    // the wait; tests that need the wait itself to have begun also call await_futex_sleep.
    return waiter.start_role("wait-event", {name, timeout_ms, rounds}) &&
           waiter.read_line() == "waiting";
}

// True once the process sleeps in a futex wait, which for a wait-event child
// means it has entered WaitForSingleObject and waits for a set.
bool sleeps_in_futex(pid_t pid) {
    // The first field of this file is the number of the system call the task is blocked in; a
    // running task shows a word instead, so the extraction fails and the result is false.
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number) && number == SYS_futex;
}

// Whether this kernel shows what a process sleeps in (it may be hidden).
bool sleeps_are_visible() {
    // Succeeds only when the file exists, may be read and starts with a number; without that,
    // sleeps_in_futex could never turn true and the futex-based tests would only time out.
    std::ifstream file("/proc/self/syscall");
    long number = -1;
    return static_cast<bool>(file >> number);
}

// Polls every millisecond. The bound compares whole seconds only, so with a bound of 10000 ms it
// gives up once the seconds differ by more than 10, somewhere between 10 and 11 seconds in.
bool await_futex_sleep(pid_t pid) {
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (sleeps_in_futex(pid)) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > test_support::CHILD_WAIT_MS / 1000) return false;
        usleep(1000);
    }
}

// The parent's handle keeps the named event alive between the short-lived children. The set
// latches with no waiter; the first child's wait consumes it, so the second child's 200 ms wait
// times out.
TEST(KernelEvent, ASetWithNobodyWaitingLetsExactlyOneLaterWaitThrough) {
    std::string name = unique_name("latch");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run_role("set-event", {name, kModify, "1"}), "set 1 0");
    EXPECT_EQ(run_role("wait-event", {name, "20000", "1"}), "waiting\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(run_role("wait-event", {name, "200", "1"}), "waiting\n" + wait_line(WAIT_TIMEOUT));
    CloseHandle(event);
}

// An auto-reset event is a flag, not a counter: the second set finds it already set, so one wait
// passes and the parent's own wait times out.
TEST(KernelEvent, TwoSetsBeforeAWaitReleaseOneWait) {
    std::string name = unique_name("two-sets");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run_role("set-event", {name, kModify, "2"}), "set 1 0\nset 1 0");
    EXPECT_EQ(run_role("wait-event", {name, "20000", "1"}), "waiting\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    CloseHandle(event);
}

// If a set lands before the child has re-entered its wait, it latches and the next wait passes at
// once, so each round still ends with WAIT_OBJECT_0.
TEST(KernelEvent, ASetInOneProcessReleasesAWaiterInAnother) {
    std::string name = unique_name("release");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    ChildProcess waiter;
    ASSERT_TRUE(start_waiter(waiter, name, "30000", "2"));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(waiter.read_line(), wait_line(WAIT_OBJECT_0));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(waiter.read_line(), wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(waiter.wait_exit(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "each set was consumed once";
    CloseHandle(event);
}

// Which child gets the set is not fixed, hence the multiset; the other one times out after its
// 3000 ms. A set that comes before either child waits latches, and the result is the same.
TEST(KernelEvent, OneSetReleasesExactlyOneOfTwoWaitingProcesses) {
    std::string name = unique_name("one-of-two");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    ChildProcess first;
    ASSERT_TRUE(start_waiter(first, name, "3000", "1"));
    ChildProcess second;
    ASSERT_TRUE(start_waiter(second, name, "3000", "1"));
    EXPECT_TRUE(SetEvent(event));
    std::multiset<std::string> results{first.read_line(), second.read_line()};
    EXPECT_EQ(results,
              (std::multiset<std::string>{wait_line(WAIT_OBJECT_0), wait_line(WAIT_TIMEOUT)}));
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(second.wait_exit(), 0);
    CloseHandle(event);
}

// Each set releases one waiting thread, even when the second set comes
// before the first released waiter has run: two sets, two releases.
TEST(KernelEvent, TwoSetsReleaseTwoWaitingProcessesEveryTime) {
    if (!sleeps_are_visible()) GTEST_SKIP() << "/proc does not show what a process waits in";
    constexpr int kRounds = 30;
    std::string name = unique_name("two-of-two");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    const std::string rounds = std::to_string(kRounds);
    ChildProcess first;
    ASSERT_TRUE(start_waiter(first, name, "5000", rounds));
    ChildProcess second;
    ASSERT_TRUE(start_waiter(second, name, "5000", rounds));
    int both_released = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Both children must already sleep in the wait. Otherwise the two sets could fall into one
        // latched state, and one child would time out after 5000 ms, which is exactly the failure
        // this test looks for.
        ASSERT_TRUE(await_futex_sleep(first.pid()));
        ASSERT_TRUE(await_futex_sleep(second.pid()));
        EXPECT_TRUE(SetEvent(event));
        EXPECT_TRUE(SetEvent(event));
        std::string a = first.read_line(), b = second.read_line();
        if (a == wait_line(WAIT_OBJECT_0) && b == wait_line(WAIT_OBJECT_0))
            ++both_released;
        else
            ADD_FAILURE() << "round " << round << ": " << a << ", " << b;
    }
    EXPECT_EQ(both_released, kRounds);
    // After all 30 rounds, no set is left over to release a further wait.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "each set was consumed once";
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(second.wait_exit(), 0);
    CloseHandle(event);
}

// Windows' rule with n threads waiting: n sets release them all, and one set
// more leaves the event set for the next wait (but no more than one).
TEST(KernelEvent, ThreeSetsForTwoWaitingThreadsLeaveTheEventSet) {
    // Here the waiters are threads of this process; their kernel thread ids serve for
    // /proc/<tid>/syscall just as process ids do.
    if (!sleeps_are_visible()) GTEST_SKIP() << "/proc does not show what a process waits in";
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, unique_name("three-sets").c_str());
    ASSERT_NE(event, nullptr);
    pid_t ids[2] = {0, 0};
    DWORD results[2] = {0, 0};
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            ids[i] = static_cast<pid_t>(syscall(SYS_gettid));
            results[i] = WaitForSingleObject(event, test_support::CHILD_WAIT_MS);
        });
    }
    for (int i = 0; i < 2; ++i) {
        while (__atomic_load_n(&ids[i], __ATOMIC_SEQ_CST) == 0) usleep(1000);
        ASSERT_TRUE(await_futex_sleep(ids[i]));
    }
    // Two sets release the two sleeping threads, and the third latches in the event.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SetEvent(event));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(results[0], WAIT_OBJECT_0);
    EXPECT_EQ(results[1], WAIT_OBJECT_0);
    // The first zero-time wait consumes the latched set; the second proves that sets beyond one do
    // not pile up.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, AWaitEndsWithTimeoutWithinItsBound) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, unique_name("timeout").c_str());
    ASSERT_NE(event, nullptr);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The 10 ms of slack below 300 allows for clock granularity; the upper bound of 20000 ms is
    // loose on purpose, for a loaded machine.
    EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double elapsed = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_GE(elapsed, 290.0);
    EXPECT_LT(elapsed, 20000.0);
    // A wait that timed out left the event unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, ASynchronizeOnlyHandleCannotSet) {
    std::string name = unique_name("sync-only");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // A child that opened the event with SYNCHRONIZE alone reports failure and
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(run_role("set-event", {name, kSynchronize, "1"}),
              "set 0 " + std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the refused set changed nothing";

    // The same rule holds within one process: rights belong to the handle, not to the object, so
    // this handle is refused while event is not.
    HANDLE own = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(SetEvent(own));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // ResetEvent needs the modify right too.
    EXPECT_FALSE(ResetEvent(own));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0) << "it may still wait";
    // The set made through event was consumed at the wait above, so this check does not depend on
    // the event's state.
    HANDLE setter = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(WaitForSingleObject(setter, 0), WAIT_FAILED) << "and a modify-only one may not";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(setter);
    CloseHandle(own);
    CloseHandle(event);
}

TEST(KernelEvent, OpeningAMissingEventFails) {
    // The unique name was never created, so the open fails with ERROR_FILE_NOT_FOUND rather than
    // making a new event.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, unique_name("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(KernelEvent, ReCreatingKeepsTheStateInAnotherProcess) {
    std::string name = unique_name("recreate");
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(event, nullptr);
    // A last error of 0 shows that the name was new; the child's "created 183" below is
    // ERROR_ALREADY_EXISTS for the same name.
    EXPECT_EQ(GetLastError(), 0u);
    // The child asks for an unsignalled event and gets ours, still signalled.
    EXPECT_EQ(run_role("create-event", {name, "0"}), "created 183\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the child's wait consumed the set";
    CloseHandle(event);
}

TEST(KernelEvent, ManualResetReleasesEveryWaitUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Whether the set comes before or after the thread starts its wait, a manual-reset event stays
    // set, so the wait passes either way.
    std::thread waiter([event] { EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0); });
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    // Waits do not clear a manual-reset event; only ResetEvent does.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, TheNameGoesWithTheLastHandle) {
    std::string name = unique_name("event-gone");
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(event, nullptr);
    // Closing the only handle ends the object and frees its name, so the next CreateEventA makes a
    // fresh event: last error 0, initial state unsignalled.
    CloseHandle(event);
    event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT)
        << "a new event in its own initial state";
    CloseHandle(event);
}

}  // namespace
