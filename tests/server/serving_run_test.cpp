// A serving run seen from another process, as a client sees it: the section
// by the file's name, the event by the name stored in it, the marker file;
// and, after the abort, nothing left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "child_process.h"
#include "scratch_files.h"
#include "server/lifecycle.h"
#include "test_host.h"

using namespace test_support;

namespace {

constexpr int START_TIMEOUT_MS = 30000;
constexpr int STEP_TIMEOUT_MS = 20000;
constexpr char SECTION_EXISTS[] = "このファイル名は既に利用されています";

// A serving child on `savefile`, up to the point where it waits for a client.
class ServingChild {
  public:
    bool start(const std::string& savefile) {
        if (!child_.start_role("serve", {savefile})) return false;
        std::string line;
        if (!child_.read_line(line, START_TIMEOUT_MS)) return false;
        std::istringstream words(line);
        std::string word;
        long long window = 0;
        words >> word >> window;
        window_ = window_from_header(window);
        return word == "waiting" && window_ != nullptr;
    }
    // Asks the child to abort and wakes its WaitMessage; the child reports
    // func_output's result and what it found of its window and class.
    bool abort(std::string& report) {
        if (!child_.write_line("abort")) return false;
        PostMessageA(window_, WM_NULL, 0, 0);
        return child_.read_line(report, STEP_TIMEOUT_MS);
    }
    bool finish(int& status) {
        child_.close_input();
        return child_.wait(STEP_TIMEOUT_MS, status);
    }
    HWND window() const { return window_; }
    std::string error_output() const { return child_.error_output(); }

  private:
    ChildProcess child_;
    HWND window_ = nullptr;
};

class ServingRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("spine-run");
        ASSERT_FALSE(directory_.empty());
    }
    void TearDown() override { remove_tree(directory_); }

    std::string directory_;
};

TEST_F(ServingRunTest, SeenFromAnotherProcessAndGoneAfterTheAbort) {
    const std::string name = unique_file_name("seen", ".avu");
    const std::string savefile = directory_ + "/" + name;
    ServingChild child;
    ASSERT_TRUE(child.start(savefile)) << child.error_output();

    EXPECT_TRUE(file_exists(savefile));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    const auto* header = reinterpret_cast<const SectionHeader*>(view);
    EXPECT_EQ(header->version, 2);
    EXPECT_EQ(header->format, 0);
    EXPECT_EQ(header->width, 640);
    EXPECT_EQ(header->height, 480);
    EXPECT_EQ(header->slot_count, effective_buffer_count(server_settings()));
    EXPECT_EQ(window_from_header(header->server_window), child.window());
    const std::string event_name(reinterpret_cast<const char*>(view + header->event_name_offset));
    EXPECT_EQ(event_name, name + ".evt");
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, event_name.c_str());
    EXPECT_NE(event, nullptr);
    if (event != nullptr) CloseHandle(event);
    UnmapViewOfFile(view);
    CloseHandle(mapping);

    std::string report;
    ASSERT_TRUE(child.abort(report)) << child.error_output();
    EXPECT_EQ(report, "returned 1 window_gone 1 class_gone 1");
    // The child still lives: whatever is gone now was removed by its teardown.
    EXPECT_FALSE(file_exists(savefile));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, event_name.c_str()), nullptr);
    int status = -1;
    ASSERT_TRUE(child.finish(status));
    EXPECT_EQ(status, 0);
}

TEST_F(ServingRunTest, SameFileNameIsRefusedWhileTheNameIsHeld) {
    const std::string name = unique_file_name("twice", ".avu");
    const std::string first_dir = directory_ + "/first";
    const std::string second_dir = directory_ + "/second";
    ASSERT_EQ(mkdir(first_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second_dir.c_str(), 0700), 0);
    ServingChild child;
    ASSERT_TRUE(child.start(first_dir + "/" + name)) << child.error_output();

    // Another export to a file of the same name while the first one runs.
    const auto export_second = [&](std::vector<std::string>& texts) {
        SpineExport host(second_dir + "/" + name, 320, 240);
        MessageBoxCatcher boxes;
        EXPECT_EQ(func_output(&host.record), TRUE);
        texts = boxes.texts;
        return host.is_abort_calls;
    };
    std::vector<std::string> texts;
    EXPECT_EQ(export_second(texts), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], SECTION_EXISTS);
    EXPECT_FALSE(file_exists(second_dir + "/" + name));
    EXPECT_TRUE(file_exists(first_dir + "/" + name));

    // A client of the first export still holds its section after the run.
    HANDLE held = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    ASSERT_NE(held, nullptr);
    std::string report;
    ASSERT_TRUE(child.abort(report)) << child.error_output();
    EXPECT_EQ(report, "returned 1 window_gone 1 class_gone 1");
    EXPECT_EQ(export_second(texts), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], SECTION_EXISTS);

    // Once the holder is gone, the next export is served.
    CloseHandle(held);
    EXPECT_EQ(export_second(texts), 1);
    EXPECT_TRUE(texts.empty());
    int status = -1;
    ASSERT_TRUE(child.finish(status));
    EXPECT_EQ(status, 0);
}

}  // namespace
