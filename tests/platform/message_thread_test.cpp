// Messages within one process: the thread's own queue, filters, WM_QUIT, and
// messages between threads (sent ones run on the window's thread, and only
// while it retrieves).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "window_helpers.h"
#include "recording_window.h"
#include "vesk_win32_ext.h"

namespace window_test {
namespace {

using std::chrono::milliseconds;

// Drains the calling thread's queue through DispatchMessageA; returns the
// number of posted messages retrieved.
int dispatch_all() {
    MSG message;
    int count = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
        ++count;
    }
    return count;
}

// Five posts carry wParam 0 to 4, so each retrieval can be matched to its place in the queue.
TEST(ThreadQueue, OwnPostsWaitForRetrievalAndDispatchInOrder) {
    RecordingClass recording("queue_order");
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    for (WPARAM i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageA(window, WM_APP + 1, i, 0));
    EXPECT_TRUE(recording.user_deliveries().empty());
    MSG message;
    // PM_NOREMOVE only looks: the first post, with wParam 0, stays at the head, and the removing
    // loop below sees it again.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_TRUE(recording.user_deliveries().empty());  // retrieval alone runs nothing
    for (WPARAM i = 0; i < 5; ++i) {
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.hwnd, window);
        EXPECT_EQ(message.wParam, i);
        // Before message i is dispatched, exactly i earlier ones have been delivered; at i = 3 the
        // procedure has seen wParam 0, 1 and 2 only. Delivery therefore happens in
        // DispatchMessageA, not in PeekMessageA.
        EXPECT_EQ(recording.user_deliveries().size(), i);
        DispatchMessageA(&message);
    }
    // All five are gone, and an empty queue makes PeekMessageA return FALSE.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(recording.user_deliveries().size(), 5u);
    DestroyWindow(window);
}

TEST(ThreadQueue, FiltersPickByWindowAndRange) {
    RecordingClass recording("queue_filter");
    HWND one = recording.create();
    HWND two = recording.create();
    ASSERT_TRUE(PostMessageA(one, WM_APP + 1, 1, 0));
    ASSERT_TRUE(PostMessageA(two, WM_APP + 2, 2, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_APP + 3, 3, 0));  // a thread message
    MSG message;
    // Filtering on two skips the older post to one, which keeps its place for the range peek
    // further down.
    ASSERT_TRUE(PeekMessageA(&message, two, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 2u);
    // A filter window of -1 selects only messages posted with no window, so it takes the thread
    // message and passes over the post to one.
    ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(message.hwnd, nullptr);
    // The range WM_APP+2 to WM_APP+9 matches nothing left, because the only message remaining is
    // WM_APP+1.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_APP + 2, WM_APP + 9, PM_REMOVE));
    // A range whose lower and upper bound are equal picks exactly that message number.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_APP + 1, WM_APP + 1, PM_REMOVE));
    EXPECT_EQ(message.hwnd, one);
    // Clearing the last error first shows that the code checked below comes from this peek:
    // filtering on a destroyed window fails with ERROR_INVALID_WINDOW_HANDLE instead of merely
    // finding nothing.
    SetLastError(0);
    DestroyWindow(two);
    EXPECT_FALSE(PeekMessageA(&message, two, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(one);
}

TEST(ThreadQueue, QuitComesAfterQueuedMessagesAndEndsGetMessage) {
    RecordingClass recording("queue_quit");
    HWND window = recording.create();
    ASSERT_TRUE(PostMessageA(window, WM_APP + 1, 0, 0));
    // The quit is posted between two ordinary posts, yet the loop still retrieves the second post
    // before WM_QUIT, so the quit waits until nothing else is queued.
    PostQuitMessage(42);
    ASSERT_TRUE(PostMessageA(window, WM_APP + 2, 0, 0));
    MSG message;
    std::vector<UINT> seen;
    BOOL result;
    while ((result = GetMessageA(&message, nullptr, 0, 0)) > 0) seen.push_back(message.message);
    // GetMessageA returns 0 only for WM_QUIT, and it still fills message, whose wParam carries the
    // 42 given to PostQuitMessage.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 42u);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
    // The quit is retrieved once and then nothing is left.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST(ThreadQueue, DestroyingAWindowDropsItsQueuedMessages) {
    RecordingClass recording("queue_drop");
    HWND window = recording.create();
    ASSERT_TRUE(PostMessageA(window, WM_APP + 1, 0, 0));
    // Destroying the window also removes the post already queued for it.
    DestroyWindow(window);
    SetLastError(0);
    // Posting to the dead handle fails with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(PostMessageA(window, WM_APP + 1, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // Nothing is left to retrieve, so the earlier post was dropped rather than kept for dispatch.
    EXPECT_EQ(dispatch_all(), 0);
}

TEST(CrossThread, SentMessagesRunOnTheWindowsThreadOnlyWhileItRetrieves) {
    RecordingClass recording("thread_send");
    // For WM_APP+1 the answer is wParam * 3, so the send of 14 below expects 42; other messages
    // get std::nullopt.
    recording.answer = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 1) return static_cast<LRESULT>(wParam * 3);
        return std::nullopt;
    };
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    std::atomic<bool> returned{false};
    DWORD_PTR result = 0;
    LRESULT sent = 0;
    std::thread sender([&] {
        // On success SendMessageTimeoutA returns nonzero and stores the procedure's answer in
        // result; WAIT_MS bounds how long the sender blocks.
        sent = SendMessageTimeoutA(window, WM_APP + 1, 14, 0, SMTO_NORMAL, WAIT_MS, &result);
        returned = true;
    });
    // Nothing runs until this thread retrieves; WaitMessage wakes for the send.
    EXPECT_TRUE(WaitMessage());
    // WaitMessage has returned, yet nothing was delivered: waking for a pending send does not run
    // it.
    EXPECT_TRUE(recording.user_deliveries().empty());
    EXPECT_FALSE(returned.load());
    // Retrieving lets the pending send run on this thread; the loop stops once the sender has come
    // back.
    EXPECT_TRUE(pump_until([&] { return returned.load(); }));
    sender.join();
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(result, 42u);
    auto deliveries = recording.user_deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    // The delivery was recorded on the test's thread, the window's owner, and not on the sender's
    // thread.
    EXPECT_EQ(deliveries[0].thread, this_thread_id());
    DestroyWindow(window);
}

TEST(CrossThread, PostsFromAnotherThreadKeepTheirOrder) {
    RecordingClass recording("thread_post");
    HWND window = recording.create();
    std::thread poster([&] {
        // A failed ASSERT inside the lambda only returns from the lambda, which stops the
        // remaining posts.
        for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageA(window, WM_APP + 2, i, 0));
    });
    // Joining first puts all 100 posts in the queue before any retrieval happens.
    poster.join();
    // Posts from another thread still wait until this thread retrieves them.
    EXPECT_TRUE(recording.user_deliveries().empty());
    EXPECT_EQ(dispatch_all(), 100);
    auto deliveries = recording.user_deliveries();
    ASSERT_EQ(deliveries.size(), 100u);
    // Delivery i must carry wParam i, so posts from one thread keep their order.
    for (size_t i = 0; i < deliveries.size(); ++i) EXPECT_EQ(deliveries[i].w_param, i);
    DestroyWindow(window);
}

TEST(CrossThread, WaitMessageSleepsUntilAPostArrives) {
    RecordingClass recording("thread_wait");
    HWND window = recording.create();
    // Emptying the queue first leaves nothing already waiting, so only the later post can end
    // WaitMessage.
    dispatch_all();
    std::promise<void> woke;
    std::future<void> woke_future = woke.get_future();
    std::thread poster([&] {
        // The waiter must still be asleep before anything has been posted.
        EXPECT_EQ(woke_future.wait_for(milliseconds(200)), std::future_status::timeout);
        EXPECT_TRUE(PostMessageA(window, WM_APP + 4, 0, 0));
    });
    EXPECT_TRUE(WaitMessage());
    woke.set_value();
    poster.join();
    MSG message;
    // The post that woke the wait is still queued: WaitMessage does not remove it.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 4));
    DestroyWindow(window);
}

TEST(CrossThread, TwoThreadsSendingToEachOtherBothComplete) {
    RecordingClass recording("thread_mutual");
    // Each side answers with wParam + 1, so the sends of 10 and 20 expect 11 and 21.
    recording.answer = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 5) return static_cast<LRESULT>(wParam + 1);
        return std::nullopt;
    };
    HWND mine = recording.create();
    std::promise<HWND> theirs_promise;
    std::atomic<bool> done{false};
    std::atomic<bool> mine_done{false};
    DWORD_PTR their_result = 0;
    std::thread other([&] {
        // This window is created on the other thread, so it belongs to that thread and any send to
        // it must be answered there.
        HWND theirs = recording.create();
        theirs_promise.set_value(theirs);
        SendMessageTimeoutA(mine, WM_APP + 5, 10, 0, SMTO_NORMAL, WAIT_MS, &their_result);
        done = true;
        // The other send may still be on its way to this thread's window.
        EXPECT_TRUE(pump_until([&] { return mine_done.load(); }));
        DestroyWindow(theirs);
    });
    HWND theirs = theirs_promise.get_future().get();
    // Both threads are now inside a send to the other; each answers while it waits.
    DWORD_PTR my_result = 0;
    // While this send waits, this thread answers the other thread's send to mine; without that,
    // both threads would block until WAIT_MS ran out.
    EXPECT_EQ(SendMessageTimeoutA(theirs, WM_APP + 5, 20, 0, SMTO_NORMAL, WAIT_MS, &my_result), 1);
    mine_done = true;
    // After its own send returns, each thread keeps retrieving until the other thread reports
    // done, so a send still in transit is never left waiting.
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(my_result, 21u);
    EXPECT_EQ(their_result, 11u);
    DestroyWindow(mine);
}

TEST(CrossThread, APostThatArrivedDuringASendWakesTheNextWaitMessage) {
    RecordingClass recording("thread_during_send");
    // mine is atomic because the other thread's answer hook reads it.
    std::atomic<HWND> mine{recording.create()};
    std::promise<HWND> theirs_promise;
    std::atomic<bool> stop{false};
    std::thread other([&] {
        // Answers the test's send after posting to the test's window and then
        // sending to it: the test's thread answers that send while it waits,
        // and so has read the post (queued before it) by the time it returns.
        recording.answer = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_APP + 8) {
                PostMessageA(mine.load(), WM_APP + 9, 0, 0);
                SendMessageTimeoutA(mine.load(), WM_APP + 11, 0, 0, SMTO_NORMAL, WAIT_MS, nullptr);
            }
            return std::nullopt;
        };
        HWND theirs = recording.create();
        theirs_promise.set_value(theirs);
        EXPECT_TRUE(pump_until([&] { return stop.load(); }));
        DestroyWindow(theirs);
    });
    HWND theirs = theirs_promise.get_future().get();
    DWORD_PTR result = 0;
    // This returns only after the other thread has made its post and its nested send to mine, and
    // this thread answered that send while it waited.
    ASSERT_EQ(SendMessageTimeoutA(theirs, WM_APP + 8, 0, 0, SMTO_NORMAL, WAIT_MS, &result), 1);
    // The post may have been read while the send waited; it is new all the same.
    std::atomic<bool> watchdog_fired{false};
    std::promise<void> woke;
    // If WaitMessage has not returned within WAIT_MS, the watchdog posts a different message. A
    // missing wake-up then shows up as watchdog_fired instead of a hang.
    std::thread watchdog([&] {
        if (woke.get_future().wait_for(milliseconds(WAIT_MS)) == std::future_status::timeout) {
            watchdog_fired = true;
            PostMessageA(mine.load(), WM_APP + 10, 0, 0);
        }
    });
    EXPECT_TRUE(WaitMessage());
    woke.set_value();
    watchdog.join();
    EXPECT_FALSE(watchdog_fired.load());
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // The first message is still WM_APP+9, so the wake came from the post made during the send and
    // not from the watchdog.
    EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 9));
    stop = true;
    other.join();
    recording.answer = nullptr;
    DestroyWindow(mine.load());
}

TEST(CrossThread, ATimedOutSendLeavesTheResultAndNeverRuns) {
    RecordingClass recording("thread_timeout");
    HWND window = recording.create();
    // This marker value must come back untouched from the failed send.
    DWORD_PTR result = 0xDEADBEEF;
    LRESULT sent = 1;
    DWORD error = 0;
    std::thread sender([&] {
        // This thread sits in join and never retrieves, so the send cannot complete within its 100
        // ms.
        sent = SendMessageTimeoutA(window, WM_APP + 6, 1, 0, SMTO_NORMAL, 100, &result);
        // The last error is read on the sender's thread, because it is kept per thread.
        error = GetLastError();
    });
    sender.join();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 0xDEADBEEFu);
    dispatch_all();  // the abandoned send is picked up now and must be dropped
    EXPECT_TRUE(recording.user_deliveries().empty());
    DestroyWindow(window);
}

// The handler fills these so the test can check what it was given; box_calls counts its calls.
int box_calls = 0;
std::string box_text;
std::string box_caption;
UINT box_type = 0;

int CALLBACK answer_box(void* context, HWND, const char* text, const char* caption, UINT type) {
    ++box_calls;
    box_text = text;
    box_caption = caption;
    box_type = type;
    // The context is the int the test registered, and its value becomes the box's answer.
    return *static_cast<int*>(context);
}

TEST(MessageBox, TheHandlerSeesAndAnswersTheBox) {
    int answer = IDCANCEL;
    vesk_set_message_box_handler(answer_box, &answer);
    EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_ICONERROR | MB_OKCANCEL), IDCANCEL);
    // The handler is cleared right after the call, so later tests run without it.
    vesk_set_message_box_handler(nullptr, nullptr);
    EXPECT_EQ(box_calls, 1);
    EXPECT_EQ(box_text, "text");
    // A null caption reaches the handler as "Error".
    EXPECT_EQ(box_caption, "Error");
    EXPECT_EQ(box_type, static_cast<UINT>(MB_ICONERROR | MB_OKCANCEL));
}

TEST(MessageBox, WithoutAHandlerTheBoxGoesToStandardErrorAndAnswersOk) {
    testing::internal::CaptureStderr();
    int answer = MessageBoxA(nullptr, "something failed", "Vesk", MB_ICONERROR);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDOK);
    // Both the caption and the text must appear in what was written to standard error.
    EXPECT_NE(written.find("Vesk"), std::string::npos);
    EXPECT_NE(written.find("something failed"), std::string::npos);
}

}  // namespace
}  // namespace window_test

namespace window_test {
namespace {

TEST(Quota, AThreadQueueTakesTenThousandOwnPosts) {
    RecordingClass recording("quota_own");
    HWND window = recording.create();
    // Exactly 10000 own posts fit, and the streamed i names the first one that failed.
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(PostMessageA(window, WM_APP + 1, static_cast<WPARAM>(i), 0)) << i;
    SetLastError(0);
    // The 10001st post is refused with ERROR_NOT_ENOUGH_QUOTA.
    EXPECT_FALSE(PostMessageA(window, WM_APP + 1, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    MSG message;
    int retrieved = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++retrieved;
    // Every accepted post is still there; a refusal drops only the refused post.
    EXPECT_EQ(retrieved, 10000);
    DestroyWindow(window);
}

TEST(Quota, PostsFromElsewhereStopAtAFullQueueAndNoneIsLost) {
    RecordingClass recording("quota_remote");
    HWND window = recording.create();
    int accepted = 0;
    DWORD error = 0;
    std::thread poster([&] {
        // 50000 posts are more than the test allows to be accepted, so the loop is expected to end
        // on a refusal and record its error.
        for (int i = 0; i < 50000; ++i) {
            if (!PostMessageA(window, WM_APP + 1, static_cast<WPARAM>(i), 0)) {
                error = GetLastError();
                return;
            }
            ++accepted;
        }
    });
    poster.join();
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_GE(accepted, 250);  // the socket buffer holds at least the system's default share
    EXPECT_LE(accepted, 20000);
    MSG message;
    int retrieved = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The retrieval count must equal wParam at every step, so each accepted post arrives once,
        // in order, with no gap.
        ASSERT_EQ(message.wParam, static_cast<WPARAM>(retrieved));
        ++retrieved;
    }
    EXPECT_EQ(retrieved, accepted);
    DestroyWindow(window);
}

TEST(ThreadExit, AThreadsWindowsEndWithIt) {
    RecordingClass recording("thread_exit");
    HWND window = nullptr;
    // This is compared after the thread ends, to show that ending it leaves behind nothing that
    // endpoint_files reports.
    auto files_before = endpoint_files();
    // The window is created on a thread that then ends without destroying it.
    std::thread owner([&] { window = recording.create(); });
    owner.join();
    ASSERT_NE(window, nullptr);
    // The window is gone once its thread has ended, with no DestroyWindow call.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(endpoint_files(), files_before);
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_APP + 1, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
}  // namespace window_test
