// Messages between processes: a sent message runs only while the target
// retrieves, time-outs cancel, posts keep their order, WaitMessage wakes, and
// a window that is gone fails a post or send at once.
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "window_helpers.h"
#include "recording_window.h"

namespace window_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Fields of the sender's "done" line, in the order it prints them: what SendMessageTimeoutA
// returned, the error code it left, and the result it received; returned starts at -1 so a line
// that was never parsed cannot pass for 0 or 1.
struct SendOutcome {
    long long returned = -1;
    unsigned long long error = 0;
    unsigned long long result = 0;
};

// Reads the tag and then the three numbers; the answer is true only when the tag is "done" and all
// three were read. For example, "done 1 0 1007" gives returned 1, error 0 and result 1007. A short
// line fails, and the fields it did reach stay filled.
bool parse_done(const std::string& line, SendOutcome& outcome) {
    std::istringstream words(line);
    std::string tag;
    words >> tag >> outcome.returned >> outcome.error >> outcome.result;
    return tag == "done" && !words.fail();
}

TEST(CrossProcess, ASentMessageRunsOnlyWhenTheTargetRetrieves) {
    RecordingClass recording("process_send");
    // Only WM_APP + 1 gets an answer, wParam + 1000, so the 7 sent below comes back as 1007.
    recording.answer = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_APP + 1) return static_cast<LRESULT>(wParam + 1000);
        return std::nullopt;
    };
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    ChildProcess sender;
    // The last argument is the sender's time-out in milliseconds. 10000 is long enough that the
    // wait below cannot run it out; the 200 in the time-out test does.
    ASSERT_TRUE(start_sender(sender, window, WM_APP + 1, 7, 10000));
    std::string line;
    // The target does not retrieve for a while: the procedure must not run and
    // the sender must still be waiting.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(recording.user_deliveries().empty());
    EXPECT_TRUE(sender.silent());
    // The procedure can run only inside this pump, on the thread that created the window. That is
    // why the delivery must carry this thread's id and not one from the sender's side.
    EXPECT_TRUE(pump_until([&] { return !recording.user_deliveries().empty(); }));
    auto deliveries = recording.user_deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].w_param, 7u);
    EXPECT_EQ(deliveries[0].thread, this_thread_id());
    ASSERT_TRUE(sender.read_line(line));
    SendOutcome outcome;
    ASSERT_TRUE(parse_done(line, outcome)) << line;
    EXPECT_EQ(outcome.returned, 1);
    EXPECT_EQ(outcome.result, 1007u);
    EXPECT_EQ(sender.wait_exit(), 0);
    DestroyWindow(window);
}

// The procedure ran and returned: its sender gets that result even when the
// window destroyed itself while handling the message.
TEST(CrossProcess, AWindowDestroyedWhileHandlingASendStillAnswersIt) {
    RecordingClass recording("process_destroy_in_send");
    // The procedure destroys its own window while the cross-process send is still in progress,
    // then returns 77 as the result.
    recording.answer = [](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_APP + 7) return std::nullopt;
        DestroyWindow(window);
        return 77;
    };
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    ChildProcess sender;
    ASSERT_TRUE(start_sender(sender, window, WM_APP + 7, 0, 10000));
    std::string line;
    // This pumps until the window is gone; by then the procedure has run, so the sender's line
    // must already hold 77 with no error.
    EXPECT_TRUE(pump_until([&] { return !IsWindow(window); }));
    ASSERT_TRUE(sender.read_line(line));
    SendOutcome outcome;
    ASSERT_TRUE(parse_done(line, outcome)) << line;
    EXPECT_EQ(outcome.returned, 1);
    EXPECT_EQ(outcome.error, 0u);
    EXPECT_EQ(outcome.result, 77u);
    EXPECT_EQ(sender.wait_exit(), 0);
}

TEST(CrossProcess, ASendThatTimesOutFailsLeavesTheResultAndIsNeverRun) {
    RecordingClass recording("process_timeout");
    HWND window = recording.create();
    ChildProcess sender;
    // The send times out after 200 ms because this thread does not retrieve before reading the
    // sender's line.
    ASSERT_TRUE(start_sender(sender, window, WM_APP + 1, 7, 200));
    std::string line;
    ASSERT_TRUE(sender.read_line(line));
    SendOutcome outcome;
    ASSERT_TRUE(parse_done(line, outcome)) << line;
    EXPECT_EQ(outcome.returned, 0);
    EXPECT_EQ(outcome.error, static_cast<unsigned long long>(ERROR_TIMEOUT));
    // The result is still the value the sender started with, so the time-out wrote nothing into
    // it.
    EXPECT_EQ(outcome.result, 0xDEADBEEFu);
    EXPECT_EQ(sender.wait_exit(), 0);
    // The abandoned message reaches this thread only now; it must be dropped.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    EXPECT_TRUE(recording.user_deliveries().empty());
    DestroyWindow(window);
}

TEST(CrossProcess, PostsArriveInOrderOnlyThroughRetrievalAndDispatch) {
    RecordingClass recording("process_post");
    HWND window = recording.create();
    constexpr int COUNT = 200;  // well past what a datagram socket would queue
    ChildProcess poster;
    ASSERT_TRUE(poster.start_role("poster", {handle_text(window), std::to_string(COUNT)}));
    std::string line;
    ASSERT_TRUE(poster.read_line(line));
    EXPECT_EQ(line, "posted " + std::to_string(COUNT) + " 0");
    EXPECT_EQ(poster.wait_exit(), 0);
    // The poster has exited, yet nothing has reached the procedure: posts sit in the queue until
    // they are retrieved here.
    EXPECT_TRUE(recording.user_deliveries().empty());
    MSG message;
    int retrieved = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ASSERT_EQ(message.hwnd, window);
        // Each post carries its index in wParam, so message number n must have wParam n. The
        // delivery count must equal n before each dispatch, which shows that retrieval alone never
        // runs the procedure.
        ASSERT_EQ(message.wParam, static_cast<WPARAM>(retrieved));
        ASSERT_EQ(recording.user_deliveries().size(), static_cast<size_t>(retrieved));
        DispatchMessageA(&message);
        ++retrieved;
    }
    EXPECT_EQ(retrieved, COUNT);
    EXPECT_EQ(recording.user_deliveries().size(), static_cast<size_t>(COUNT));
    DestroyWindow(window);
}

TEST(CrossProcess, WaitMessageSleepsUntilAnotherProcessPosts) {
    RecordingClass recording("process_wait");
    HWND window = recording.create();
    ChildProcess poster;
    ASSERT_TRUE(poster.start_role("poster-on-request", {handle_text(window)}));
    std::string line;
    ASSERT_TRUE(poster.read_line(line));
    ASSERT_EQ(line, "ready");
    // Three rounds check that WaitMessage goes back to sleep after each wake-up, not just the
    // first time.
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> woke{false};
        // After 150 ms the trigger checks that WaitMessage has not returned, and only then asks
        // the child to post the message that should wake it.
        std::thread trigger([&] {
            std::this_thread::sleep_for(milliseconds(150));
            EXPECT_FALSE(woke.load());  // still asleep: nothing was posted yet
            poster.write_line("post");
        });
        EXPECT_TRUE(WaitMessage());
        woke = true;
        trigger.join();
        std::string reply;
        ASSERT_TRUE(poster.read_line(reply));
        EXPECT_EQ(reply, "posted");
        // Pumps until this round's post has been dispatched, leaving round + 1 deliveries in all.
        EXPECT_TRUE(
            pump_until([&] { return recording.user_deliveries().size() == size_t(round + 1); }));
    }
    poster.write_line("stop");
    EXPECT_EQ(poster.wait_exit(), 0);
    DestroyWindow(window);
}

TEST(CrossProcess, PostAndSendToAKilledProcessFailAtOnce) {
    ChildProcess owner;
    HWND window = start_window_owner(owner, "owner", {"idle"});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsWindow(window));
    ASSERT_TRUE(PostMessageA(window, WM_APP + 2, 0, 0));  // reaches it while it lives
    owner.kill_now();
    owner.wait_exit();
    EXPECT_FALSE(IsWindow(window));
    // Clearing the error first shows that the failing call itself set ERROR_INVALID_WINDOW_HANDLE.
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_APP + 2, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The sentinel is checked after the failed send to show that the result was left untouched.
    DWORD_PTR result = 0xDEADBEEF;
    auto start = Clock::now();
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(window, WM_APP + 1, 1, 0, SMTO_NORMAL, 20000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_LT(Clock::now() - start, milliseconds(5000));  // far below the send's time-out
    EXPECT_EQ(result, 0xDEADBEEFu);
}

TEST(CrossProcess, AWaitingSenderIsReleasedWhenTheTargetIsKilled) {
    ChildProcess owner;
    HWND window = start_window_owner(owner, "owner", {"idle"});
    ASSERT_NE(window, nullptr);
    // The owner only idles and never answers, so the send below is still waiting when the kill
    // comes after 200 ms.
    std::thread killer([&] {
        std::this_thread::sleep_for(milliseconds(200));
        owner.kill_now();
    });
    auto start = Clock::now();
    SetLastError(0);
    DWORD_PTR result = 0xDEADBEEF;
    EXPECT_EQ(SendMessageTimeoutA(window, WM_APP + 1, 1, 0, SMTO_NORMAL, 20000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The sender is released by the kill, well before its 20000 ms time-out.
    EXPECT_LT(Clock::now() - start, milliseconds(10000));
    killer.join();
    owner.wait_exit();
}

TEST(CrossProcess, AServingProcessAnswersSendsAndADestroyedWindowFailsThem) {
    ChildProcess owner;
    HWND window = start_window_owner(owner, "owner", {"serve"});
    ASSERT_NE(window, nullptr);
    // The serving owner answers WM_APP + 1 with wParam * 2, so a value as large as 1000000 must
    // come back whole as 2000000.
    for (WPARAM value : {WPARAM{1}, WPARAM{21}, WPARAM{1000000}}) {
        DWORD_PTR result = 0;
        ASSERT_EQ(SendMessageTimeoutA(window, WM_APP + 1, value, 0, SMTO_NORMAL, WAIT_MS, &result),
                  1);
        EXPECT_EQ(result, value * 2);
    }
    // WM_CLOSE reaches DefWindowProcA there, which destroys the window.
    ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
    // The close is handled in the other process, so this polls IsWindow every 2 ms until the
    // window is gone or WAIT_MS has passed.
    auto deadline = Clock::now() + milliseconds(WAIT_MS);
    while (IsWindow(window) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(2));
    EXPECT_FALSE(IsWindow(window));
    SetLastError(0);
    DWORD_PTR result = 0xDEADBEEF;
    EXPECT_EQ(SendMessageTimeoutA(window, WM_APP + 1, 1, 0, SMTO_NORMAL, 20000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A post to the destroyed window fails as well, not only a send.
    EXPECT_FALSE(PostMessageA(window, WM_APP + 1, 1, 0));
    owner.write_line("exit");
    EXPECT_EQ(owner.wait_exit(), 0);
}

}  // namespace
}  // namespace window_test
