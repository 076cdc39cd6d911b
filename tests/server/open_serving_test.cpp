// Opening and closing a serving run in this process: the header as a client
// finds it, the refusals, and the one teardown on half-opened states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "child_process.h"
#include "common/section_size.h"
#include "scratch_files.h"
#include "server/section_preparation.h"
#include "server/lifecycle.h"
#include "server/message_window.h"
#include "test_host.h"

using namespace test_support;

namespace {

constexpr char SECTION_EXISTS[] = "このファイル名は既に利用されています";
constexpr char EVENT_EXISTS[] = "このファイル名は既に利用中です";

class ServingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("spine");
        ASSERT_FALSE(directory_.empty());
        saved_settings_ = server_settings();
    }
    void TearDown() override {
        server_settings() = saved_settings_;
        remove_tree(directory_);
    }
    // A file name unique to this process and test, so parallel runs never meet.
    std::string unique_name(const char* stem) const { return unique_file_name(stem, ".avu"); }
    std::string path_of(const std::string& name) const { return directory_ + "/" + name; }
    // Runs the export of `name`, which the server must refuse at once with
    // `text` in one error box, asking nothing of the host and leaving no
    // marker file.
    void expect_refused(test_support::FakeEditor& host, const std::string& name, const char* text) {
        {
            MessageBoxCatcher boxes;
            EXPECT_EQ(func_output(&host.record), TRUE);
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], text);
            EXPECT_EQ(boxes.captions[0], "Error");
            EXPECT_EQ(boxes.types[0], static_cast<unsigned>(MB_ICONERROR));
        }
        EXPECT_EQ(host.is_abort_calls, 0);
        EXPECT_FALSE(file_exists(path_of(name)));
    }

    std::string directory_;
    ServerSettings saved_settings_{};
};

// A state that is torn down however the test ends, so a failed assertion
// leaves no class or name behind for the next test.
struct GuardedState {
    ServeState state{};
    ~GuardedState() { close_serving(&state); }
};

bool section_exists(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping == nullptr) return false;
    CloseHandle(mapping);
    return true;
}

bool event_exists(const std::string& name) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (event == nullptr) return false;
    CloseHandle(event);
    return true;
}

// True when the window class is registered under the module instance; a
// class found is put back as it was.
bool class_registered() {
    WNDCLASSEXA probe = {};
    probe.cbSize = sizeof probe;
    probe.lpfnWndProc = DefWindowProcA;
    probe.hInstance = module_instance();
    probe.lpszClassName = MESSAGE_WINDOW_CLASS;
    if (RegisterClassExA(&probe) == 0) return true;
    UnregisterClassA(MESSAGE_WINDOW_CLASS, module_instance());
    return false;
}

TEST_F(ServingTest, HeaderAfterOpenIsWhatAClientReads) {
    server_settings().buffer_count = 6;
    const std::string name = unique_name("header");
    SpineExport host(path_of(name), 1920, 1080, 250);
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    ASSERT_TRUE(open_serving(&state));

    const SectionHeader* header = state.header;
    ASSERT_EQ(static_cast<void*>(state.view), static_cast<const void*>(header));
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->format, 0);
    EXPECT_EQ(header->pitch, 0);
    EXPECT_EQ(header->width, 1920);
    EXPECT_EQ(header->height, 1080);
    EXPECT_EQ(header->frame_count, 250);
    EXPECT_EQ(header->rate, 30000);
    EXPECT_EQ(header->scale, 1001);
    EXPECT_EQ(header->slot_count, 6);
    const uint32_t tables = slot_offsets_offset_for(static_cast<uint32_t>(name.size()));
    EXPECT_EQ(header->slot_offsets_offset, static_cast<int32_t>(tables));
    EXPECT_EQ(header->frame_cells_offset, static_cast<int32_t>(frame_cells_offset_for(tables, 6)));
    EXPECT_EQ(header->event_name_offset, 128);
    EXPECT_STREQ(reinterpret_cast<const char*>(state.view + 128), (name + ".evt").c_str());
    for (size_t offset = 56; offset < 128; ++offset) EXPECT_EQ(state.view[offset], 0) << offset;

    // The 32-bit handle, sign-extended to 64 bits.
    ASSERT_NE(state.message_window, nullptr);
    HWND window = state.message_window->window;
    ASSERT_NE(window, nullptr);
    const int32_t low = static_cast<int32_t>(reinterpret_cast<intptr_t>(window));
    EXPECT_EQ(header->server_window, static_cast<int64_t>(low));
    EXPECT_EQ(window_from_header(header->server_window), window);
    EXPECT_EQ(reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA)),
              state.message_window);

    EXPECT_EQ(state.name_length, static_cast<int32_t>(name.size()));
    EXPECT_EQ(state.slot_count, 6);
    EXPECT_NE(state.slot_nodes, nullptr);
    EXPECT_TRUE(file_exists(path_of(name)));
    EXPECT_TRUE(event_exists(name + ".evt"));

    close_serving(&state);
    EXPECT_FALSE(file_exists(path_of(name)));
    EXPECT_FALSE(section_exists(name));
    EXPECT_FALSE(event_exists(name + ".evt"));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(class_registered());
}

TEST_F(ServingTest, SlotCountIsTheClampedBufferCount) {
    for (const int32_t stored : {0, 40}) {
        server_settings().buffer_count = stored;
        SpineExport host(path_of(unique_name("clamped")), 64, 48);
        GuardedState guarded;
        ServeState& state = guarded.state;
        init_serve_state(&state, &host.record, &server_settings());
        ASSERT_TRUE(open_serving(&state)) << stored;
        EXPECT_EQ(state.header->slot_count, effective_buffer_count(server_settings()));
        close_serving(&state);
    }
}

TEST_F(ServingTest, TeardownClearsTheFormatForAClientStillHoldingTheSection) {
    const std::string name = unique_name("held");
    SpineExport host(path_of(name), 64, 48);
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    ASSERT_TRUE(open_serving(&state));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* seen = static_cast<SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(seen, nullptr);
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, (name + ".evt").c_str());
    ASSERT_NE(event, nullptr);
    state.header->format = 3;  // as if a client had connected

    close_serving(&state);
    EXPECT_EQ(seen->format, 0);
    // The event was set once on the way out: a waiting client wakes at once.
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(section_exists(name));
    UnmapViewOfFile(seen);
    CloseHandle(mapping);
    CloseHandle(event);
    EXPECT_FALSE(section_exists(name));
}

TEST_F(ServingTest, HalfOpenedStateIsReleasedOnceAndSecondCloseDoesNothing) {
    // The marker file's directory does not exist: everything before it is made.
    const std::string name = unique_name("half");
    SpineExport host(directory_ + "/missing-dir/" + name, 64, 48);
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    ASSERT_FALSE(open_serving(&state));
    EXPECT_NE(state.mapping, nullptr);
    EXPECT_NE(state.event, nullptr);
    EXPECT_NE(state.message_window, nullptr);
    EXPECT_EQ(state.marker_file, nullptr);
    EXPECT_TRUE(section_exists(name));

    close_serving(&state);
    EXPECT_EQ(state.header, nullptr);
    EXPECT_EQ(state.mapping, nullptr);
    EXPECT_EQ(state.event, nullptr);
    EXPECT_EQ(state.view, nullptr);
    EXPECT_EQ(state.message_window, nullptr);
    EXPECT_EQ(state.slot_nodes, nullptr);
    EXPECT_FALSE(section_exists(name));
    EXPECT_FALSE(event_exists(name + ".evt"));
    EXPECT_FALSE(class_registered());

    // Handles are recycled: a second teardown that released anything again
    // would close these.
    HANDLE other_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE other_mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(other_event, nullptr);
    ASSERT_NE(other_mapping, nullptr);
    close_serving(&state);
    EXPECT_TRUE(SetEvent(other_event));
    EXPECT_TRUE(CloseHandle(other_event));
    EXPECT_TRUE(CloseHandle(other_mapping));
}

TEST_F(ServingTest, CloseOnAFreshStateDoesNothing) {
    SpineExport host(path_of(unique_name("fresh")));
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    close_serving(&state);
    close_serving(&state);
    EXPECT_EQ(state.direction_counter, INITIAL_DIRECTION_COUNTER);
    EXPECT_EQ(state.host, &host.record);
    EXPECT_FALSE(file_exists(host.savefile));
}

TEST_F(ServingTest, BareFileNameCreatesNothing) {
    const std::string name = unique_name("bare");
    SpineExport host(name);
    MessageBoxCatcher boxes;
    EXPECT_EQ(func_output(&host.record), TRUE);
    EXPECT_EQ(host.is_abort_calls, 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(file_exists(name));
    EXPECT_FALSE(section_exists(name));
    EXPECT_FALSE(class_registered());
}

TEST_F(ServingTest, FramesThatCannotBeServedCreateNothing) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{0, 1080}, Case{1920, 0}, Case{-2, 100}, Case{60000, 60000}}) {
        const std::string name = unique_name("unservable");
        SpineExport host(path_of(name), c.width, c.height);
        EXPECT_EQ(func_output(&host.record), TRUE);
        EXPECT_EQ(host.is_abort_calls, 0) << c.width << "x" << c.height;
        EXPECT_FALSE(file_exists(path_of(name)));
        EXPECT_FALSE(section_exists(name));
    }
}

TEST_F(ServingTest, AbortBeforeAnyClientLeavesNothing) {
    const std::string name = unique_name("abort");
    SpineExport host(path_of(name), 320, 240);
    bool seen_while_waiting = false;
    host.abort_when = [&](int) {
        seen_while_waiting = file_exists(path_of(name)) && section_exists(name) &&
                             event_exists(name + ".evt") && class_registered();
        return true;
    };
    EXPECT_EQ(func_output(&host.record), TRUE);
    EXPECT_EQ(host.is_abort_calls, 1);
    EXPECT_TRUE(seen_while_waiting);
    EXPECT_FALSE(file_exists(path_of(name)));
    EXPECT_FALSE(section_exists(name));
    EXPECT_FALSE(event_exists(name + ".evt"));
    EXPECT_FALSE(class_registered());
}

TEST_F(ServingTest, EventNameInUseIsShownAndNothingIsServed) {
    const std::string name = unique_name("evtclash");
    HANDLE squatter = CreateEventA(nullptr, FALSE, FALSE, (name + ".evt").c_str());
    ASSERT_NE(squatter, nullptr);
    SpineExport host(path_of(name), 320, 240);
    ASSERT_NO_FATAL_FAILURE(expect_refused(host, name, EVENT_EXISTS));
    EXPECT_FALSE(section_exists(name));
    // The event belongs to someone else: the refused export must not have set
    // it, or it would wake that owner's waiting client for nothing.
    EXPECT_EQ(WaitForSingleObject(squatter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(squatter);

    // With the name free again the export is served.
    SpineExport again(path_of(name), 320, 240);
    EXPECT_EQ(func_output(&again.record), TRUE);
    EXPECT_EQ(again.is_abort_calls, 1);
}

TEST_F(ServingTest, SectionNameInUseIsShownAndNothingIsServed) {
    const std::string name = unique_name("clash");
    HANDLE squatter =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(squatter, nullptr);
    SpineExport host(path_of(name), 320, 240);
    ASSERT_NO_FATAL_FAILURE(expect_refused(host, name, SECTION_EXISTS));
    EXPECT_FALSE(event_exists(name + ".evt"));
    CloseHandle(squatter);
    EXPECT_FALSE(section_exists(name));
}

}  // namespace

namespace {

// The helper thread's side of the waiting test: told when the server's last
// preparation step is done, it marks the wake as its own and posts it.
struct WakeAfterPreparation {
    std::mutex lock;
    std::condition_variable changed;
    bool prepared = false;
    std::atomic<bool> posted{false};
};

}  // namespace

// While it waits, the server touches its frame area a megabyte between message
// checks, then sleeps: once prepared, nothing but a message wakes it.
TEST_F(ServingTest, AWaitingServerPreparesItsSectionThenSleepsUntilAMessage) {
    server_settings().buffer_count = 6;
    server_settings().run_command = 0;
    const std::string name = unique_name("prepare");
    SpineExport host(path_of(name), 1920, 1080, 10);
    const uint32_t name_length = static_cast<uint32_t>(name.size());
    const uint64_t frame_area = section_size_for(name_length, 1920, 1080, 6) -
                                slot_area_offset_for(slot_offsets_offset_for(name_length), 6);
    const int steps = static_cast<int>((frame_area + PREPARE_STEP_BYTES - 1) / PREPARE_STEP_BYTES);

    WakeAfterPreparation wake;
    HWND window = nullptr;
    host.abort_when = [&](int) {
        if (host.is_abort_calls == 1) {
            HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
            void* view =
                mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
            if (view != nullptr)
                window = window_from_header(static_cast<SectionHeader*>(view)->server_window);
            if (view != nullptr) UnmapViewOfFile(view);
            if (mapping != nullptr) CloseHandle(mapping);
        }
        // Read before the helper can be told: the check that tells it must answer "go on".
        const bool posted = wake.posted.load();
        // One check before the first step and one after each.
        if (host.is_abort_calls == steps + 1) {
            std::lock_guard<std::mutex> hold(wake.lock);
            wake.prepared = true;
            wake.changed.notify_one();
        }
        return posted;
    };
    std::thread waker([&] {
        std::unique_lock<std::mutex> hold(wake.lock);
        wake.changed.wait_for(hold, std::chrono::seconds(30), [&] { return wake.prepared; });
        wake.posted = true;
        PostMessageA(window, WM_NULL, 0, 0);
    });
    EXPECT_EQ(func_output(&host.record), TRUE);
    waker.join();
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(host.is_abort_calls, steps + 2) << "a check per step, then one for the message";
}
