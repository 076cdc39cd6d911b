// Threads from CreateThread: the handle is signalled once the thread has
// ended, and by then a mutex the thread still owned has been abandoned, as
// on Windows; waits on the handle honour their time-out.
#include <gtest/gtest.h>

#include <atomic>

#include "win32.h"

namespace {

struct Shared {
    HANDLE mutex = nullptr;
    HANDLE taken = nullptr;
    HANDLE go = nullptr;
    std::atomic<int> runs{0};
};

DWORD WINAPI take_and_end(LPVOID parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    WaitForSingleObject(shared->mutex, 0);
    SetEvent(shared->taken);
    WaitForSingleObject(shared->go, 20000);
    ++shared->runs;
    return 0;  // ends owning the mutex
}

class ThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shared_.mutex = CreateMutexA(nullptr, FALSE, nullptr);
        shared_.taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        shared_.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(shared_.mutex, nullptr);
        ASSERT_NE(shared_.taken, nullptr);
        ASSERT_NE(shared_.go, nullptr);
    }
    void TearDown() override {
        CloseHandle(shared_.mutex);
        CloseHandle(shared_.taken);
        CloseHandle(shared_.go);
    }
    Shared shared_;
};

TEST_F(ThreadTest, TheHandleIsSignalledOnceTheThreadEndedAndItsMutexIsAbandonedByThen) {
    HANDLE thread = CreateThread(nullptr, 0, take_and_end, &shared_, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared_.taken, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(shared_.go);
    ASSERT_EQ(WaitForSingleObject(thread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(shared_.runs.load(), 1);
    // Ended means gone: the mutex it owned is abandoned, not still held.
    EXPECT_EQ(WaitForSingleObject(shared_.mutex, 0), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(shared_.mutex));
    // Later waits find it ended too.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(ThreadTest, AHandleClosedBeforeTheThreadEndsLeavesItRunningToItsEnd) {
    HANDLE thread = CreateThread(nullptr, 64 * 1024, take_and_end, &shared_, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared_.taken, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(shared_.go);
    // Its end shows as the abandoned mutex.
    EXPECT_EQ(WaitForSingleObject(shared_.mutex, 20000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_EQ(shared_.runs.load(), 1);
    EXPECT_TRUE(ReleaseMutex(shared_.mutex));
}

TEST(ThreadRefusal, NoStartRoutineOrASuspendedStartIsRefused) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateThread(nullptr, 0, take_and_end, nullptr, 4 /* suspended */, nullptr), nullptr);
}

}  // namespace
