// The launch inside a whole export: func_output with a scripted host whose
// func_is_abort ends the wait once the test has seen what it needs.
#include <signal.h>

#include <fstream>

#include "launch_child.h"
#include "server/lifecycle.h"
#include "launcher_support.h"

namespace launcher_test {
namespace {

const char START_FAILED_CAPTION[] = "コマンドが実行できませんでした";

// The host of one export. Each func_is_abort is one turn of the server's
// wait: it dispatches the thread's messages as an editor does, and posts
// itself a message so that the server's WaitMessage returns for the next turn.
class ScriptedHost {
  public:
    ScriptedHost(const std::string& savefile, std::function<bool(int turn)> abort_when)
        : savefile_(savefile), abort_when_(std::move(abort_when)) {
        current_ = this;
        if (module_instance() == nullptr)
            set_module_instance(
                vesk_module_from_address(reinterpret_cast<const void*>(&func_output)));
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = DefWindowProcA;
        window_class.hInstance = module_instance();
        window_class.lpszClassName = "vesk_launcher_test_wake";
        atom_ = RegisterClassExA(&window_class);
        wake_ = CreateWindowExA(0, "vesk_launcher_test_wake", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, module_instance(), nullptr);

        info_.w = 64;
        info_.h = 48;
        info_.rate = 30;
        info_.scale = 1;
        info_.n = 10;
        info_.savefile = savefile_.data();
        info_.func_is_abort = &is_abort;
        info_.func_rest_time_disp = [](int, int) -> BOOL { return TRUE; };
        info_.func_get_video_ex = [](int, DWORD) -> void* { return nullptr; };
        started_ = std::chrono::steady_clock::now();
    }
    ~ScriptedHost() {
        if (wake_ != nullptr) DestroyWindow(wake_);
        if (atom_ != 0) UnregisterClassA("vesk_launcher_test_wake", module_instance());
        current_ = nullptr;
    }

    bool ready() const { return wake_ != nullptr; }
    BOOL export_clip() { return func_output(&info_); }
    int turns() const { return turns_; }
    int abort_answers() const { return abort_answers_; }
    bool timed_out() const { return timed_out_; }

  private:
    static BOOL is_abort() {
        ScriptedHost& self = *current_;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        ++self.turns_;
        if (std::chrono::steady_clock::now() - self.started_ > std::chrono::seconds(60))
            self.timed_out_ = true;
        if (self.timed_out_ || self.abort_when_(self.turns_)) {
            ++self.abort_answers_;
            return TRUE;
        }
        PostMessageA(self.wake_, WM_USER + 1, 0, 0);
        return FALSE;
    }

    static inline ScriptedHost* current_ = nullptr;
    std::string savefile_;
    std::function<bool(int)> abort_when_;
    OUTPUT_INFO info_{};
    ATOM atom_ = 0;
    HWND wake_ = nullptr;
    int turns_ = 0;
    int abort_answers_ = 0;
    bool timed_out_ = false;
    std::chrono::steady_clock::time_point started_;
};

bool section_exists(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) return false;
    CloseHandle(mapping);
    return true;
}

class ExportLaunch : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        server_settings().run_command = 1;
    }
    void TearDown() override {
        // Lets any child still holding go, and sees it leave before the
        // scratch directory (and the hold file in it) is removed.
        std::ofstream(hold_path) << "go\n";
        if (file_exists(record_path)) {
            EXPECT_TRUE(wait_until([&] { return file_exists(record_path + ".done"); }));
        }
    }

    ScratchDirectory scratch;
    SettingsRestorer restorer;
    MessageBoxRecorder boxes;
    std::string name = unique_file_name("launch", ".avu");
    std::string savefile = scratch / name;
    std::string record_path = scratch / "record";
    std::string hold_path = scratch / "hold";
};

TEST_F(ExportLaunch, SectionVanishesWhenTheRunEndsWhileTheCommandStillRuns) {
    set_command(child_command(record_path, hold_path) + " %F", scratch.path());
    bool section_seen = false;
    ScriptedHost host(savefile, [&](int) {
        section_seen = section_seen || section_exists(name);
        return file_exists(record_path);
    });
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.export_clip(), TRUE);
    ASSERT_FALSE(host.timed_out()) << "the command never started";
    EXPECT_TRUE(section_seen);

    // The run is over but the command is still waiting for the hold file.
    EXPECT_FALSE(section_exists(name));
    EXPECT_FALSE(file_exists(savefile));
    EXPECT_FALSE(file_exists(record_path + ".done"));
    ChildRecord record;
    ASSERT_TRUE(read_child_record(record_path, &record));
    EXPECT_EQ(kill(static_cast<pid_t>(record.pid), 0), 0);
    EXPECT_EQ(record.args, std::vector<std::string>{savefile});
    for (const std::string& descriptor : record.descriptors) {
        EXPECT_EQ(descriptor.find("/dev/shm"), std::string::npos) << descriptor;
        EXPECT_EQ(descriptor.find(name), std::string::npos) << descriptor;
        EXPECT_EQ(descriptor.find("socket:"), std::string::npos) << descriptor;
    }

    // Released, it finishes: it was alive all along.
    std::ofstream(hold_path) << "go\n";
    EXPECT_TRUE(wait_until([&] { return file_exists(record_path + ".done"); }));
}

TEST_F(ExportLaunch, CommandStartsOnceWhileTheWaitRunsManyTurns) {
    set_command(child_command(record_path, hold_path), "");
    ScriptedHost host(savefile, [&](int turn) { return turn >= 50 && file_exists(record_path); });
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.export_clip(), TRUE);
    ASSERT_FALSE(host.timed_out()) << "the command never started";
    EXPECT_GE(host.turns(), 50);
    // Every child started is still holding, so each one is still listed.
    EXPECT_EQ(processes_with(record_path), 1);
}

TEST_F(ExportLaunch, FailedStartEndsTheExportAtOnce) {
    set_command("vesk-no-such-program-7c1e %F", scratch.path());
    bool marker_seen = false;
    ScriptedHost host(savefile, [&](int turn) {
        marker_seen = marker_seen || file_exists(savefile);
        return turn > 1000;
    });
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.export_clip(), TRUE);
    EXPECT_TRUE(marker_seen);
    EXPECT_EQ(host.turns(), 1);
    EXPECT_EQ(host.abort_answers(), 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, START_FAILED_CAPTION);
    EXPECT_FALSE(file_exists(savefile));
    EXPECT_FALSE(section_exists(name));
}

TEST_F(ExportLaunch, NoCommandWithoutTheFlag) {
    server_settings().run_command = 0;
    set_command("vesk-no-such-program-7c1e %F", scratch.path());
    ScriptedHost host(savefile, [&](int turn) { return turn >= 5; });
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.export_clip(), TRUE);
    EXPECT_EQ(host.turns(), 5);
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace launcher_test
