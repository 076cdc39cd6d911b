// The launch inside a whole export: func_output with the fake editor, whose
// func_is_abort ends the wait once the test has seen what it needs.
#include <signal.h>

#include <fstream>

#include "fake_editor.h"
#include "launch_child.h"
#include "server/lifecycle.h"
#include "launcher_support.h"

namespace launcher_test {
namespace {

const char START_FAILED_CAPTION[] = "コマンドが実行できませんでした";

// The host of one export, a clip of 64 x 48. Each func_is_abort is one turn
// of the server's wait: it dispatches the thread's messages as an editor does,
// and posts itself a tick so that the server's WaitMessage returns for the next
// turn. A wait that never ends is answered "aborted" after a minute (gave_up).
struct LaunchExport : test_support::FakeEditor {
    LaunchExport(const std::string& savefile, std::function<bool(int turn)> abort_when_)
        : FakeEditor(test_support::FakeClip{64, 48, 10, 30, 1}, savefile) {
        abort_when = std::move(abort_when_);
        post_ticks = true;
        give_up_after = std::chrono::seconds(60);
    }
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
        // The tests link the server's core directly, so no module entry runs:
        // the executable stands in for the plug-in's module.
        if (module_instance() == nullptr)
            set_module_instance(
                vesk_module_from_address(reinterpret_cast<const void*>(&func_output)));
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
    LaunchExport host(savefile, [&](int) {
        section_seen = section_seen || section_exists(name);
        return file_exists(record_path);
    });
    EXPECT_EQ(func_output(&host.record), TRUE);
    ASSERT_FALSE(host.gave_up) << "the command never started";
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
    LaunchExport host(savefile, [&](int turn) { return turn >= 50 && file_exists(record_path); });
    EXPECT_EQ(func_output(&host.record), TRUE);
    ASSERT_FALSE(host.gave_up) << "the command never started";
    EXPECT_GE(host.is_abort_calls, 50);
    // Every child started is still holding, so each one is still listed.
    EXPECT_EQ(processes_with(record_path), 1);
}

TEST_F(ExportLaunch, FailedStartEndsTheExportAtOnce) {
    set_command("vesk-no-such-program-7c1e %F", scratch.path());
    bool marker_seen = false;
    LaunchExport host(savefile, [&](int turn) {
        marker_seen = marker_seen || file_exists(savefile);
        return turn > 1000;
    });
    EXPECT_EQ(func_output(&host.record), TRUE);
    EXPECT_TRUE(marker_seen);
    EXPECT_EQ(host.is_abort_calls, 1);
    EXPECT_EQ(host.abort_answers, 0);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, START_FAILED_CAPTION);
    EXPECT_FALSE(file_exists(savefile));
    EXPECT_FALSE(section_exists(name));
}

TEST_F(ExportLaunch, NoCommandWithoutTheFlag) {
    server_settings().run_command = 0;
    set_command("vesk-no-such-program-7c1e %F", scratch.path());
    LaunchExport host(savefile, [&](int turn) { return turn >= 5; });
    EXPECT_EQ(func_output(&host.record), TRUE);
    EXPECT_EQ(host.is_abort_calls, 5);
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace launcher_test
