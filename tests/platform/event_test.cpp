// Named events across processes: latching auto-reset sets, one release per
// set, time-outs and per-handle rights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

const std::string MODIFY = std::to_string(EVENT_MODIFY_STATE);
const std::string SYNCHRONIZE_TEXT = std::to_string(SYNCHRONIZE);

std::string wait_line(DWORD result) {
    return "wait " + std::to_string(result);
}

// Starts a child that waits for the event `name` `rounds` times, each for at
// most `timeout_ms`, reporting each wait's result; true once it says it is
// waiting.
bool start_waiter(ChildProcess& waiter, const std::string& name, const std::string& timeout_ms,
                  const std::string& rounds) {
    return waiter.start_role("wait-event", {name, timeout_ms, rounds}) &&
           waiter.read_line() == "waiting";
}

// True once the process sleeps in a futex wait, which for a wait-event child
// means it has entered WaitForSingleObject and waits for a set.
bool sleeps_in_futex(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number) && number == SYS_futex;
}

// Whether this kernel shows what a process sleeps in (it may be hidden).
bool sleeps_are_visible() {
    std::ifstream file("/proc/self/syscall");
    long number = -1;
    return static_cast<bool>(file >> number);
}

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

TEST(KernelEvent, ASetWithNobodyWaitingLetsExactlyOneLaterWaitThrough) {
    std::string name = unique_name("latch");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run_role("set-event", {name, MODIFY, "1"}), "set 1 0");
    EXPECT_EQ(run_role("wait-event", {name, "20000", "1"}), "waiting\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(run_role("wait-event", {name, "200", "1"}), "waiting\n" + wait_line(WAIT_TIMEOUT));
    CloseHandle(event);
}

TEST(KernelEvent, TwoSetsBeforeAWaitReleaseOneWait) {
    std::string name = unique_name("two-sets");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run_role("set-event", {name, MODIFY, "2"}), "set 1 0\nset 1 0");
    EXPECT_EQ(run_role("wait-event", {name, "20000", "1"}), "waiting\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    CloseHandle(event);
}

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
    constexpr int ROUNDS = 30;
    std::string name = unique_name("two-of-two");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    const std::string rounds = std::to_string(ROUNDS);
    ChildProcess first;
    ASSERT_TRUE(start_waiter(first, name, "5000", rounds));
    ChildProcess second;
    ASSERT_TRUE(start_waiter(second, name, "5000", rounds));
    int both_released = 0;
    for (int round = 0; round < ROUNDS; ++round) {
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
    EXPECT_EQ(both_released, ROUNDS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "each set was consumed once";
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(second.wait_exit(), 0);
    CloseHandle(event);
}

// Windows' rule with n threads waiting: n sets release them all, and one set
// more leaves the event set for the next wait (but no more than one).
TEST(KernelEvent, ThreeSetsForTwoWaitingThreadsLeaveTheEventSet) {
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
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SetEvent(event));
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(results[0], WAIT_OBJECT_0);
    EXPECT_EQ(results[1], WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// Holds one thread inside a signal handler until released: it stays a
// waiter of the event it waits for but runs nothing, as if its process were
// stopped in a debugger.
class ThreadHold {
  public:
    ThreadHold() {
        ok_ = pipe2(entered_, O_CLOEXEC) == 0 && pipe2(resume_, O_CLOEXEC) == 0;
        current_ = this;
        struct sigaction action {};
        action.sa_handler = &stay_here;
        sigemptyset(&action.sa_mask);
        ok_ = ok_ && sigaction(SIGUSR2, &action, &previous_) == 0;
    }
    ~ThreadHold() {
        release();
        sigaction(SIGUSR2, &previous_, nullptr);
        for (int fd : {entered_[0], entered_[1], resume_[0], resume_[1]})
            if (fd >= 0) close(fd);
        current_ = nullptr;
    }
    bool ok() const { return ok_; }

    // True once `thread` runs the handler and stays there.
    bool hold(pthread_t thread) {
        if (pthread_kill(thread, SIGUSR2) != 0) return false;
        pollfd entered{entered_[0], POLLIN, 0};
        char byte = 0;
        return poll(&entered, 1, test_support::CHILD_WAIT_MS) == 1 &&
               read(entered_[0], &byte, 1) == 1;
    }
    void release() {
        if (released_) return;
        const char byte = 1;
        released_ = write(resume_[1], &byte, 1) == 1;
    }

  private:
    static void stay_here(int) {
        const int saved = errno;
        char byte = 1;
        if (write(current_->entered_[1], &byte, 1) == 1) {
            while (read(current_->resume_[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        errno = saved;
    }

    static inline ThreadHold* current_ = nullptr;
    int entered_[2] = {-1, -1};
    int resume_[2] = {-1, -1};
    struct sigaction previous_ {};
    bool ok_ = false;
    bool released_ = false;
};

pid_t thread_id() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether a thread of this process sleeps in a futex wait, read through one
// descriptor again and again, since the loop below asks tens of thousands of
// times.
class FutexWatch {
  public:
    explicit FutexWatch(pid_t thread)
        : fd_(open(("/proc/self/task/" + std::to_string(thread) + "/syscall").c_str(),
                   O_RDONLY | O_CLOEXEC)) {}
    ~FutexWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool sleeping() const {
        char text[32] = {};
        return pread(fd_, text, sizeof(text) - 1, 0) > 0 && std::atol(text) == SYS_futex;
    }
    bool await_sleep() const {
        return await([this] { return sleeping(); });
    }

    // Polls `condition` without sleeping between looks, within the children's
    // bound.
    template <typename Condition>
    static bool await(Condition condition) {
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (condition()) return true;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > test_support::CHILD_WAIT_MS / 1000) return false;
            sched_yield();
        }
    }

  private:
    int fd_;
};

// A waiter that sleeps through 65,536 new groups of waiters (as many as a
// 16-bit epoch tells apart) still belongs to the old group when it wakes: it
// takes the release granted to it, and the event counts right for every wait
// after. The helper's waits make the epochs quickly, each confirmed before
// the next, so the count is exact whatever the speed.
TEST(KernelEvent, AWaiterHeldThroughEveryEpochValueKeepsItsRelease) {
    if (!sleeps_are_visible()) GTEST_SKIP() << "/proc does not show what a thread waits in";
    constexpr int NEW_GROUPS = 65536;
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, unique_name("epochs").c_str());
    ASSERT_NE(event, nullptr);
    ThreadHold hold;
    ASSERT_TRUE(hold.ok());

    std::atomic<pid_t> held_id{0};
    DWORD held_result = WAIT_FAILED;
    std::thread held([&] {
        held_id = thread_id();
        held_result = WaitForSingleObject(event, test_support::CHILD_WAIT_MS);
    });
    // Nothing below may end the test before the threads are joined.
    const bool ready = FutexWatch::await([&] { return held_id != 0; }) &&
                       FutexWatch(held_id).await_sleep() && hold.hold(held.native_handle());
    EXPECT_TRUE(ready) << "the waiter was not held in its wait";
    // The first new group: the held waiter's, which is granted a release it
    // cannot take while it is held.
    if (ready) {
        EXPECT_TRUE(SetEvent(event));
    }

    // Every other one: a helper joins, one set releases it.
    std::atomic<int> released{0};
    std::atomic<bool> stop{false};
    std::atomic<pid_t> helper_id{0};
    std::thread helper([&] {
        helper_id = thread_id();
        for (int group = 1; group < NEW_GROUPS && !stop; ++group) {
            if (WaitForSingleObject(event, test_support::CHILD_WAIT_MS) != WAIT_OBJECT_0) break;
            released = group;
        }
        stop = true;
    });
    FutexWatch::await([&] { return helper_id != 0; });
    const FutexWatch helper_sleep(helper_id);
    int groups = ready ? 1 : 0;
    while (ready && groups < NEW_GROUPS) {
        // Back from its last wait, the helper's only sleep is its next one.
        if (!helper_sleep.await_sleep() || !SetEvent(event) ||
            !FutexWatch::await([&] { return released == groups || stop; }) || released != groups)
            break;
        ++groups;
    }
    stop = true;
    helper.join();
    hold.release();
    held.join();
    ASSERT_EQ(groups, NEW_GROUPS) << "the helper was not released every time";

    EXPECT_EQ(held_result, WAIT_OBJECT_0) << "the held waiter lost its group's release";
    // Nothing is left set; a set with nobody waiting latches once; one set
    // releases one new waiter.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    std::atomic<pid_t> last_id{0};
    DWORD last_result = WAIT_FAILED;
    std::thread last([&] {
        last_id = thread_id();
        last_result = WaitForSingleObject(event, test_support::CHILD_WAIT_MS);
    });
    EXPECT_TRUE(FutexWatch::await([&] { return last_id != 0; }) &&
                FutexWatch(last_id).await_sleep());
    EXPECT_TRUE(SetEvent(event));
    last.join();
    EXPECT_EQ(last_result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, AWaitEndsWithTimeoutWithinItsBound) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, unique_name("timeout").c_str());
    ASSERT_NE(event, nullptr);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(WaitForSingleObject(event, 300), WAIT_TIMEOUT);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double elapsed = (end.tv_sec - start.tv_sec) * 1000.0 + (end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_GE(elapsed, 290.0);
    EXPECT_LT(elapsed, 20000.0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(KernelEvent, ASynchronizeOnlyHandleCannotSet) {
    std::string name = unique_name("sync-only");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(run_role("set-event", {name, SYNCHRONIZE_TEXT, "1"}),
              "set 0 " + std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the refused set changed nothing";

    HANDLE own = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(SetEvent(own));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ResetEvent(own));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0) << "it may still wait";
    HANDLE setter = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(WaitForSingleObject(setter, 0), WAIT_FAILED) << "and a modify-only one may not";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(setter);
    CloseHandle(own);
    CloseHandle(event);
}

TEST(KernelEvent, OpeningAMissingEventFails) {
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, unique_name("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(KernelEvent, ReCreatingKeepsTheStateInAnotherProcess) {
    std::string name = unique_name("recreate");
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The child asks for an unsignalled event and gets ours, still signalled.
    EXPECT_EQ(run_role("create-event", {name, "0"}), "created 183\n" + wait_line(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the child's wait consumed the set";
    CloseHandle(event);
}

TEST(KernelEvent, ManualResetReleasesEveryWaitUntilReset) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::thread waiter([event] { EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0); });
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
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
    CloseHandle(event);
    event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT)
        << "a new event in its own initial state";
    CloseHandle(event);
}

}  // namespace
