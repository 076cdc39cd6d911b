// What must not cross: another user's messages, pointers from another process,
// and anything of a window after it is gone (also after its process is killed).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "window_helpers.h"
#include "recording_window.h"
#include "scratch_files.h"

namespace window_test {
namespace {

using test_support::file_exists;

std::string endpoint_path(HWND window) {
    char name[16];
    std::snprintf(name, sizeof(name), "/%08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return endpoint_directory() + name;
}

TEST(Boundary, AnotherUsersProcessCannotDeliverMessages) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    RecordingClass recording("boundary_user");
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    ChildProcess stranger;
    ASSERT_TRUE(
        stranger.start_role("stranger", {handle_text(window), endpoint_path(window), "65534"}));
    std::string line;
    ASSERT_TRUE(stranger.read_line(line));
    EXPECT_EQ(stranger.wait_exit(), 0);
    std::istringstream words(line);
    std::string tag;
    long long before = 0, sent = 0, connect_error = 0, after = 0;
    unsigned long long result = 0;
    words >> tag >> before >> tag >> sent >> tag >> result >> tag >> connect_error >> tag >> after;
    ASSERT_FALSE(words.fail()) << line;
    EXPECT_EQ(before, 1);  // as the test's own user it got through
    EXPECT_EQ(sent, 0);    // as the other user: no answer
    EXPECT_EQ(result, 0xDEADBEEFu);
    EXPECT_EQ(connect_error, EACCES);  // and no way to open a new connection
    // Everything queued is retrieved now: only the message sent before the
    // change of user may reach the procedure.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    auto deliveries = recording.user_deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].message, static_cast<UINT>(WM_APP + 1));
    DestroyWindow(window);
}

TEST(Boundary, PointerMessagesFromAnotherProcessAreRefused) {
    RecordingClass recording("boundary_pointer");
    HWND window = recording.create(nullptr, "unchanged");
    ChildProcess sender;
    ASSERT_TRUE(start_sender(sender, window, WM_SETTEXT, 0, 10000));
    std::string done;
    EXPECT_TRUE(pump_until([&] { return !sender.silent(); }));
    ASSERT_TRUE(sender.read_line(done));
    EXPECT_EQ(done.rfind("done 0 5 ", 0), 0u) << done;  // refused: ERROR_ACCESS_DENIED
    for (const Delivery& d : recording.deliveries())
        EXPECT_NE(d.message, static_cast<UINT>(WM_SETTEXT));
    char text[16];
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(sender.wait_exit(), 0);
    DestroyWindow(window);
}

TEST(Boundary, NothingOfAWindowOutlivesItsDestruction) {
    auto files_before = endpoint_files();
    int descriptors = open_descriptor_count();
    RecordingClass recording("boundary_leftover");
    HWND window = recording.create();
    ASSERT_TRUE(file_exists(endpoint_path(window)));
    {
        // A connection from another process is part of the window too.
        ChildProcess poster;
        ASSERT_TRUE(poster.start_role("poster", {handle_text(window), "3"}));
        std::string line;
        ASSERT_TRUE(poster.read_line(line));
        EXPECT_TRUE(pump_until([&] { return recording.user_deliveries().size() == 3; }));
        EXPECT_EQ(poster.wait_exit(), 0);
    }
    DestroyWindow(window);
    EXPECT_FALSE(file_exists(endpoint_path(window)));
    EXPECT_EQ(endpoint_files(), files_before);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST(Boundary, AProcessThatExitsWithWindowsLeavesNoEndpoint) {
    ChildProcess owner;
    HWND window = start_window_owner(owner, "owner", {"leave"});
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(file_exists(endpoint_path(window)));
    owner.write_line("exit");
    EXPECT_EQ(owner.wait_exit(), 0);
    EXPECT_FALSE(file_exists(endpoint_path(window)));
    EXPECT_FALSE(IsWindow(window));
}

TEST(Boundary, AKilledProcessLeavesNothingOnceANewOneStarts) {
    ChildProcess victim;
    HWND dead = start_window_owner(victim, "owner", {"idle"});
    ASSERT_NE(dead, nullptr);
    victim.kill_now();
    victim.wait_exit();
    // The killed process could not remove its endpoint; the next process to
    // start windows does.
    ChildProcess successor;
    HWND alive = start_window_owner(successor, "owner", {"idle"});
    ASSERT_NE(alive, nullptr);
    EXPECT_FALSE(file_exists(endpoint_path(dead)));
    EXPECT_TRUE(file_exists(endpoint_path(alive)));
    successor.write_line("exit");
    EXPECT_EQ(successor.wait_exit(), 0);
    EXPECT_FALSE(file_exists(endpoint_path(alive)));
    auto files = endpoint_files();
    EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const std::string& name) {
        return name[0] == 't';  // no half-claimed names either
    }));
}

}  // namespace
}  // namespace window_test
