// Named mutexes across processes: ownership, recursion, time-outs, and the
// abandoned mutex an owner leaves when it dies, also when it waits together
// with messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "child_process.h"
#include "child_role.h"
#include "unique_name.h"
#include "win32.h"

namespace {

using kernel_test::unique_name;
using test_support::ChildProcess;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// args: NAME, "create" (made owned) or "open" (opened, then waited for).
// Says "held R" with the wait's result, then on "release" releases it and
// says "released"; on "exit" it ends owning it.
CHILD_ROLE(hold_mutex) {
    if (args.size() != 2) return 3;
    HANDLE mutex = nullptr;
    DWORD result = WAIT_OBJECT_0;
    if (args[1] == "create") {
        mutex = CreateMutexA(nullptr, TRUE, args[0].c_str());
    } else {
        mutex = OpenMutexA(SYNCHRONIZE, FALSE, args[0].c_str());
        if (mutex != nullptr) result = WaitForSingleObject(mutex, 20000);
    }
    if (mutex == nullptr) {
        say("failed " + std::to_string(GetLastError()));
        return 0;
    }
    say("held " + std::to_string(result));
    char command[32] = {};
    if (std::fgets(command, sizeof command, stdin) == nullptr) return 0;
    if (std::string(command) == "release\n") {
        say(ReleaseMutex(mutex) ? "released" : "release-failed " + std::to_string(GetLastError()));
        CloseHandle(mutex);
    }
    return 0;
}

// args: NAME, TIMEOUT. Says "waiting", then "wait R" with the wait's result.
CHILD_ROLE(wait_mutex) {
    if (args.size() != 2) return 3;
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, args[0].c_str());
    if (mutex == nullptr) {
        say("open-failed " + std::to_string(GetLastError()));
        return 0;
    }
    say("waiting");
    const DWORD result = WaitForSingleObject(mutex, static_cast<DWORD>(std::stoul(args[1])));
    say("wait " + std::to_string(result));
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

std::string held(DWORD result) {
    return "held " + std::to_string(result);
}

// A child that owns the mutex `name`, made by it; false when it did not say so.
bool start_owner(ChildProcess& owner, const std::string& name) {
    return owner.start_role("hold-mutex", {name, "create"}) && owner.read_line() == held(0);
}

// A handle here to the mutex `name` that a child owns; null when the child did
// not take it or the mutex could not be opened.
HANDLE open_held_elsewhere(ChildProcess& owner, const std::string& name) {
    if (!start_owner(owner, name)) return nullptr;
    return OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
}

TEST(KernelMutex, AnOwnerKilledInAnotherProcessLeavesItAbandonedToTheNextWait) {
    const std::string name = unique_name("mutex-killed");
    ChildProcess owner;
    HANDLE mutex = open_held_elsewhere(owner, name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    owner.kill_now();
    EXPECT_EQ(WaitForSingleObject(mutex, 20000), static_cast<DWORD>(WAIT_ABANDONED));
    // Abandoned means taken: the waiter owns it now, as often as it waits.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(KernelMutex, AProcessWaitingForItIsWokenWhenTheOwnerDies) {
    const std::string name = unique_name("mutex-waiter");
    ChildProcess owner;
    ASSERT_TRUE(start_owner(owner, name));
    ChildProcess waiter;
    ASSERT_TRUE(waiter.start_role("wait-mutex", {name, "30000"}));
    ASSERT_EQ(waiter.read_line(), "waiting");
    EXPECT_TRUE(waiter.silent());
    owner.kill_now();
    EXPECT_EQ(waiter.read_line(), "wait " + std::to_string(WAIT_ABANDONED));
    EXPECT_EQ(waiter.wait_exit(), 0);
}

TEST(KernelMutex, AReleaseHandsItToAWaiterInAnotherProcess) {
    const std::string name = unique_name("mutex-release");
    ChildProcess owner;
    HANDLE mutex = open_held_elsewhere(owner, name);
    ASSERT_NE(mutex, nullptr);
    ASSERT_TRUE(owner.write_line("release"));
    EXPECT_EQ(owner.read_line(), "released");
    EXPECT_EQ(WaitForSingleObject(mutex, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Held here now: another process times out on it.
    ChildProcess waiter;
    ASSERT_TRUE(waiter.start_role("wait-mutex", {name, "100"}));
    EXPECT_EQ(waiter.read_line(), "waiting");
    EXPECT_EQ(waiter.read_line(), "wait " + std::to_string(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(KernelMutex, AWaitForAHeldMutexEndsWithTimeoutAfterItsTime) {
    const std::string name = unique_name("mutex-timeout");
    ChildProcess owner;
    HANDLE mutex = open_held_elsewhere(owner, name);
    ASSERT_NE(mutex, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    CloseHandle(mutex);
}

TEST(KernelMutex, AThreadThatEndsOwningItAbandonsIt) {
    const std::string name = unique_name("mutex-thread");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    DWORD taken = WAIT_FAILED;
    std::thread([&] { taken = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(taken, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(mutex, 20000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(KernelMutex, CreatingAnExistingNameOpensItWithoutTakingIt) {
    const std::string name = unique_name("mutex-exists");
    ChildProcess owner;
    ASSERT_TRUE(start_owner(owner, name));
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(KernelMutex, OpeningFailsForAMissingNameAndForAnEvent) {
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, unique_name("mutex-missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    const std::string name = unique_name("mutex-event");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

TEST(KernelMutex, TheNameGoesWithTheLastHandle) {
    const std::string name = unique_name("mutex-name");
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    // Closed by its owner, it was released on the way: a new one starts free.
    mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// ---- Waiting for a mutex and for messages at once -------------------------

LRESULT CALLBACK quiet_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    return DefWindowProcA(window, message, w_param, l_param);
}

HWND make_message_window() {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = quiet_procedure;
    window_class.lpszClassName = "kernel_test_mutex_waiter";
    RegisterClassExA(&window_class);  // may exist from an earlier test
    return CreateWindowExA(0, "kernel_test_mutex_waiter", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, nullptr, nullptr);
}

TEST(KernelMutex, AMessageWaitEndsWhenTheOwnerDies) {
    const std::string name = unique_name("mutex-msgwait");
    ChildProcess owner;
    HANDLE mutex = open_held_elsewhere(owner, name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &mutex, FALSE, 50, QS_ALLINPUT),
              static_cast<DWORD>(WAIT_TIMEOUT));
    owner.kill_now();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &mutex, FALSE, 20000, QS_ALLINPUT),
              static_cast<DWORD>(WAIT_ABANDONED_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(KernelMutex, AMessageWaitEndsForAPostWhileTheMutexIsHeld) {
    const std::string name = unique_name("mutex-msgpost");
    ChildProcess owner;
    HANDLE mutex = open_held_elsewhere(owner, name);
    ASSERT_NE(mutex, nullptr);
    HWND window = make_message_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_APP, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &mutex, FALSE, 20000, QS_ALLINPUT),
              static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    MSG message;
    EXPECT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // Nothing new: the wait runs to its time-out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &mutex, FALSE, 50, QS_ALLINPUT),
              static_cast<DWORD>(WAIT_TIMEOUT));
    DestroyWindow(window);
    CloseHandle(mutex);
}

}  // namespace
