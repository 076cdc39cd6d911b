// The message window's procedure: the record it keeps, the client messages
// with and without a record, and everything else left to DefWindowProcA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "child_process.h"
#include "scratch_files.h"
#include "convert/conversion_plan.h"
#include "server/lifecycle.h"
#include "server/message_window.h"
#include "test_host.h"

using namespace test_support;

namespace {

// A window of the message class made without the record as its creation
// parameter: its user data holds none, and the serving run is out of reach.
TEST(MessageWindow, ClientMessagesWithoutARecordAnswerAsRefusals) {
    ServeState state{};
    MessageWindow record{};
    // The record is registered with the class, but the window below is created with a null
    // creation parameter, so the record never reaches it.
    register_message_class(module_instance(), &state, &record);
    ASSERT_NE(record.class_atom, 0);
    HWND window = CreateWindowExA(0, MAKEINTATOM(record.class_atom), nullptr, 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, module_instance(), nullptr);
    ASSERT_NE(window, nullptr);
    // A zero user data confirms that the procedure has no record to reach the state through.
    ASSERT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    // Every client message answers zero, the same as a refused connect or request.
    EXPECT_EQ(SendMessageA(window, WM_SRV_CONNECT, FORMAT_YUY2, 16), 0);
    EXPECT_EQ(SendMessageA(window, WM_SRV_REQUEST, 0, 3), 0);
    EXPECT_EQ(SendMessageA(window, WM_SRV_POSITION, 0, 3), 0);
    EXPECT_EQ(SendMessageA(window, WM_SRV_DISCONNECT, 0, 0), 0);
    // An untouched activity counter and position show that no handler ran.
    EXPECT_EQ(state.activity_counter, 0);
    EXPECT_EQ(state.position, 0);
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(record.class_atom), module_instance()));
}

TEST(MessageWindow, RegistrationFillsTheRecordAndCreationKeepsIt) {
    ServeState state{};
    MessageWindow record{};
    record.window = reinterpret_cast<HWND>(static_cast<intptr_t>(1234));  // overwritten
    // Registration returns the record it filled, with the instance and state stored and the window
    // cleared.
    ASSERT_EQ(register_message_class(module_instance(), &state, &record), &record);
    EXPECT_EQ(record.instance, module_instance());
    EXPECT_EQ(record.state, &state);
    EXPECT_EQ(record.window, nullptr);
    ASSERT_NE(record.class_atom, 0);
    ASSERT_TRUE(create_message_window(&record));
    HWND window = record.window;
    // Creation stores the record's address as the window's user data, where the procedure finds
    // it.
    EXPECT_EQ(reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA)), &record);
    // A second creation keeps the window it has.
    EXPECT_TRUE(create_message_window(&record));
    EXPECT_EQ(record.window, window);
    DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(record.class_atom), module_instance()));
}

TEST(MessageWindow, NoClassMeansNoWindow) {
    ServeState state{};
    MessageWindow first{};
    register_message_class(module_instance(), &state, &first);
    ASSERT_NE(first.class_atom, 0);
    // The class name is taken: the second registration fails and creates nothing.
    MessageWindow second{};
    register_message_class(module_instance(), &state, &second);
    EXPECT_EQ(second.class_atom, 0);
    // Without an atom, creation fails and leaves the record's window null.
    EXPECT_FALSE(create_message_window(&second));
    EXPECT_EQ(second.window, nullptr);
    // The first class is unregistered so that later tests can register the name again.
    UnregisterClassA(MAKEINTATOM(first.class_atom), module_instance());
}

class OpenedWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("spine-window");
        ASSERT_FALSE(directory_.empty());
        // The host is built in place because its path depends on the temporary directory made just
        // above.
        host_.emplace(directory_ + "/" + unique_file_name("window", ".avu"), 64, 48, 30);
        init_serve_state(&state_, &host_->record, &server_settings());
        // Opening registers the class and creates the window, and the state keeps the record that
        // holds it.
        ASSERT_TRUE(open_serving(&state_));
        window_ = state_.message_window->window;
    }
    void TearDown() override {
        close_serving(&state_);
        remove_tree(directory_);
    }

    std::string directory_;
    std::optional<SpineExport> host_;
    ServeState state_{};
    HWND window_ = nullptr;
};

TEST_F(OpenedWindow, ClientMessagesReachTheServingRun) {
    // With no client connected, a request answers zero.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_REQUEST, 0, 3), 0);  // no client yet
    // A position message stores its lParam as the run's position and answers -1.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_POSITION, 0, 7), -1);
    EXPECT_EQ(state_.position, 7);
    // The unknown format 99 is refused, so the header's format stays zero.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_CONNECT, 99, 16), 0);
    EXPECT_EQ(state_.header->format, 0);
    // An accepted connect answers with the format code and writes it into the header.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_CONNECT, FORMAT_YUY2, 16), FORMAT_YUY2);
    EXPECT_EQ(state_.header->format, FORMAT_YUY2);
    // A second connect while a client holds the run is refused.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_CONNECT, FORMAT_YUY2, 16), 0);
    EXPECT_NE(SendMessageA(window_, WM_SRV_REQUEST, 0, 3), 0);
    EXPECT_EQ(SendMessageA(window_, WM_SRV_WATCH, 0, 0), 0);
    // Disconnecting sets the position back to -1.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_DISCONNECT, 0, 0), 0);
    EXPECT_EQ(state_.position, -1);
    // The activity counter has grown over the messages handled above.
    EXPECT_GE(state_.activity_counter, 7);
}

TEST_F(OpenedWindow, OtherMessagesGoToTheDefaultProcedure) {
    const int32_t activity = state_.activity_counter;
    // A message outside the client range gets whatever DefWindowProcA answers.
    EXPECT_EQ(SendMessageA(window_, WM_USER + 5, 1, 2), DefWindowProcA(window_, WM_USER + 5, 1, 2));
    EXPECT_EQ(SendMessageA(window_, WM_APP + 1, 1, 2), 0);
    // The code just past the last client message is left to the default procedure too.
    EXPECT_EQ(SendMessageA(window_, WM_SRV_WATCH + 1, 1, 2), 0);
    // An unchanged counter shows that none of these messages reached the serving run.
    EXPECT_EQ(state_.activity_counter, activity);
}

}  // namespace
