// Windows of one thread: the creation handshake, destruction order, window
// data, subclassing, text, and the endpoint each window owns.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "window_helpers.h"
#include "recording_window.h"

namespace window_test {
namespace {

// Formats the handle's low 32 bits as eight lowercase hex digits, e.g. handle 0x1a2b gives
// "00001a2b". That is the file name its endpoint is expected to have.
std::string endpoint_name(HWND window) {
    char name[16];
    std::snprintf(name, sizeof(name), "%08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return name;
}

// Lists the endpoint directory each time, so the answer reflects the files present at the moment
// of the call.
bool has_endpoint(HWND window) {
    auto files = endpoint_files();
    return std::find(files.begin(), files.end(), endpoint_name(window)) != files.end();
}

// Keeps the deliveries addressed to one window, in the order they arrived, and drops the rest.
std::vector<UINT> messages_of(const std::vector<Delivery>& deliveries, HWND window) {
    std::vector<UINT> picked;
    for (const Delivery& d : deliveries)
        if (d.window == window) picked.push_back(d.message);
    return picked;
}

TEST(WindowCore, CreationSendsNcCreateThenCreateWithTheCreateStruct) {
    RecordingClass recording("core_create");
    int marker = 0;
    std::vector<CREATESTRUCTA> seen;
    // Copies the CREATESTRUCTA at both creation messages, so the checks below can compare what
    // each message carried.
    recording.answer = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_NCCREATE || message == WM_CREATE)
            seen.push_back(*reinterpret_cast<CREATESTRUCTA*>(lParam));
        return std::nullopt;
    };
    HWND window = recording.create(&marker, "title");
    ASSERT_NE(window, nullptr);
    // The handle must be positive and fit in 31 bits, which also keeps it within the eight hex
    // digits of its endpoint name.
    uintptr_t value = reinterpret_cast<uintptr_t>(window);
    EXPECT_GT(value, 0u);
    EXPECT_LE(value, 0x7FFFFFFFu);
    EXPECT_EQ(messages_of(recording.deliveries(), window),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    ASSERT_EQ(seen.size(), 2u);
    // Both creation messages must carry the same creation parameters, class name and instance.
    for (const CREATESTRUCTA& create : seen) {
        EXPECT_EQ(create.lpCreateParams, &marker);
        EXPECT_EQ(create.hInstance, RecordingClass::instance());
        EXPECT_EQ(create.hwndParent, HWND_MESSAGE);
        EXPECT_STREQ(create.lpszName, "title");
        EXPECT_STREQ(create.lpszClass, "core_create");
    }
    char text[16];
    EXPECT_EQ(GetWindowTextA(window, text, sizeof(text)), 5);  // DefWindowProcA kept the name
    EXPECT_STREQ(text, "title");
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(IsWindow(window));
}

TEST(WindowCore, CreateAnsweringMinusOneOrNcCreateFalseGivesNoWindow) {
    RecordingClass recording("core_refuse");
    // Runs once refusing at WM_CREATE and once at WM_NCCREATE.
    for (UINT refusing : {UINT{WM_CREATE}, UINT{WM_NCCREATE}}) {
        recording.clear();
        recording.answer = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message != refusing) return std::nullopt;
            // WM_CREATE refuses with -1, WM_NCCREATE with FALSE. Every other message is left to
            // the recording class.
            return refusing == WM_CREATE ? -1 : FALSE;
        };
        // Snapshot of the endpoint files, so the refused creation can be shown to leave none
        // behind.
        auto files_before = endpoint_files();
        EXPECT_EQ(recording.create(), nullptr);
        auto deliveries = recording.deliveries();
        ASSERT_FALSE(deliveries.empty());
        // Creation returned null, so the refused window's handle is taken from the first recorded
        // delivery.
        HWND window = deliveries.front().window;
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(deliveries.back().message, static_cast<UINT>(WM_NCDESTROY));
        // The full sequence is checked only for the WM_CREATE refusal. For WM_NCCREATE, the test
        // requires only that WM_NCDESTROY comes last.
        if (refusing == WM_CREATE) {
            EXPECT_EQ(messages_of(deliveries, window),
                      (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
        }
        EXPECT_EQ(endpoint_files(), files_before);
    }
}

TEST(WindowCore, UserDataKeepsAnyValueAndZeroNeedsTheLastErrorToTell) {
    RecordingClass recording("core_userdata");
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    // A nonzero sentinel shows that a successful set leaves the last error alone. A zero previous
    // value then cannot be told from failure by the return alone.
    SetLastError(1234);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 0x1234567), 0);
    EXPECT_EQ(GetLastError(), 1234u);  // success leaves the last error alone
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0x1234567);
    EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, -5), 0x1234567);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), -5);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_HINSTANCE),
              reinterpret_cast<LONG_PTR>(RecordingClass::instance()));
    SetLastError(0);
    // Offset 64 lies past the class's window bytes, which make_class-style classes here leave at
    // zero. The call answers 0 and sets the error.
    EXPECT_EQ(GetWindowLongPtrA(window, 64), 0);  // no extra bytes in this class
    EXPECT_EQ(GetLastError(), 1413u);             // ERROR_INVALID_INDEX
    DestroyWindow(window);
    SetLastError(0);
    // After destruction, a 0 result comes with ERROR_INVALID_WINDOW_HANDLE rather than standing
    // for a stored zero.
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Globals, because a WNDPROC has no context argument: the subclass procedure needs the previous
// procedure and a place to record calls.
std::vector<std::string> subclass_trace;
WNDPROC subclass_previous = nullptr;

LRESULT CALLBACK subclass_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 7) {
        subclass_trace.push_back("sub");
        // Adds 1 to wParam on the way in and multiplies the answer by 10 on the way out. Sending 4
        // reaches the original as 5, which returns 5, so the sender gets 50.
        return CallWindowProcA(subclass_previous, window, message, wParam + 1, lParam) * 10;
    }
    return CallWindowProcA(subclass_previous, window, message, wParam, lParam);
}

TEST(WindowCore, SubclassingChainsThroughCallWindowProc) {
    RecordingClass recording("core_subclass");
    recording.answer = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_APP + 7) return std::nullopt;
        subclass_trace.push_back("original " + std::to_string(wParam));
        return static_cast<LRESULT>(wParam);
    };
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    subclass_trace.clear();
    // SetWindowLongPtrA returns the procedure it replaced, which becomes the next link in the
    // chain.
    subclass_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_procedure)));
    ASSERT_NE(subclass_previous, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(subclass_procedure));
    EXPECT_EQ(SendMessageA(window, WM_APP + 7, 4, 0), 50);
    EXPECT_EQ(subclass_trace, (std::vector<std::string>{"sub", "original 5"}));
    // Text still travels through the chain to the default procedure.
    EXPECT_TRUE(SetWindowTextA(window, "chained"));
    EXPECT_EQ(GetWindowTextLengthA(window), 7);
    // Restoring the previous procedure removes the subclass, so the same message now returns 4
    // untouched.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_previous));
    subclass_trace.clear();
    EXPECT_EQ(SendMessageA(window, WM_APP + 7, 4, 0), 4);
    EXPECT_EQ(subclass_trace, (std::vector<std::string>{"original 4"}));
    DestroyWindow(window);
}

TEST(WindowCore, TextIsCutToTheBufferAndApplicationMessagesAnswerZero) {
    RecordingClass recording("core_text");
    HWND window = recording.create(nullptr, "");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowTextLengthA(window), 0);
    ASSERT_TRUE(SetWindowTextA(window, "abcdefgh"));
    char buffer[8];
    // Filling with 'x' shows whether the copy writes past its terminator.
    std::memset(buffer, 'x', sizeof(buffer));
    // A buffer of 4 holds three characters plus the terminator, so the result is 3 and buffer[4]
    // stays 'x'.
    EXPECT_EQ(GetWindowTextA(window, buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
    // A zero-size buffer copies nothing and returns 0.
    EXPECT_EQ(GetWindowTextA(window, buffer, 0), 0);
    EXPECT_EQ(DefWindowProcA(window, WM_APP + 1, 1, 2), 0);
    DestroyWindow(window);
}

TEST(WindowCore, ChildrenKeepIdsAndAreDestroyedInsideTheirParent) {
    RecordingClass recording("core_children");
    HWND parent = recording.create(nullptr, "parent");
    ASSERT_NE(parent, nullptr);
    HWND first = recording.create(nullptr, "first", parent, WS_CHILD, 101);
    HWND second = recording.create(nullptr, "second", parent, WS_CHILD, 102);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(second, GWLP_ID), 102);
    SetLastError(0);
    // WS_CHILD with no parent is refused, as the error shows.
    EXPECT_EQ(recording.create(nullptr, "orphan", nullptr, WS_CHILD, 1), nullptr);
    EXPECT_EQ(GetLastError(), 1406u);  // ERROR_TLW_WITH_WSCHILD
    // Clearing the deliveries here leaves only those caused by destroying the parent.
    recording.clear();
    ASSERT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Delivery& d : recording.deliveries()) order.push_back({d.window, d.message});
    // The parent gets WM_DESTROY first. Each child then runs its full destruction in creation
    // order, and the parent's WM_NCDESTROY comes last.
    std::vector<std::pair<HWND, UINT>> expected = {{parent, WM_DESTROY},   {first, WM_DESTROY},
                                                   {first, WM_NCDESTROY},  {second, WM_DESTROY},
                                                   {second, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
}

TEST(WindowCore, OnlyTheOwningThreadDestroysAWindow) {
    RecordingClass recording("core_owner");
    HWND window = recording.create();
    ASSERT_NE(window, nullptr);
    BOOL destroyed = TRUE;
    DWORD error = 0;
    // A thread that does not own the window may not destroy it; the window survives and the owner
    // can still destroy it.
    std::thread other([&] {
        destroyed = DestroyWindow(window);
        error = GetLastError();
    });
    other.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(DestroyWindow(window));
    SetLastError(0);
    // A second destroy of the same handle fails with an invalid-handle error.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(WindowCore, EachWindowOwnsAnEndpointUntilItIsDestroyed) {
    RecordingClass recording("core_endpoint");
    // Descriptor count before any window exists, so the test can show that destruction gives back
    // every descriptor the endpoints used.
    int descriptors = open_descriptor_count();
    std::vector<HWND> windows;
    for (int i = 0; i < 8; ++i) windows.push_back(recording.create());
    for (HWND window : windows) {
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(has_endpoint(window));
    }
    // Sorting, then finding no adjacent equal pair, proves the eight handles are distinct.
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(std::adjacent_find(windows.begin(), windows.end()), windows.end());
    struct stat directory {};
    ASSERT_EQ(stat(endpoint_directory().c_str(), &directory), 0);
    // The endpoint directory must be private to its owner, mode 0700.
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    for (HWND window : windows) DestroyWindow(window);
    for (HWND window : windows) EXPECT_FALSE(has_endpoint(window));
    EXPECT_TRUE(endpoint_files().empty());
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

}  // namespace
}  // namespace window_test
