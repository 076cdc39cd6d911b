// Memory bounded by what arrives: a YUV4MPEG2 header on standard input that
// claims huge frames costs nothing until frames come, and `vesk read` of a
// clip of 2,147,483,647 frames starts at once in every order without a list of
// its frames. Peak memory is the child's own figure from the system.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"

using namespace test_support;

namespace {

constexpr int EXIT_TIMEOUT_MS = 30000;
// Far below the gigabytes the claims would cost, far above what a run needs.
constexpr long PEAK_LIMIT_KB = 256 * 1024;

class BoundedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("bounded");
        ASSERT_FALSE(directory_.empty());
        environment_ = {"VESK_CONFIG_DIR=" + directory_};
    }
    void TearDown() override { remove_tree(directory_); }
    std::vector<std::string> vesk(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {VESK_TOOL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

    std::string directory_;
    std::vector<std::string> environment_;
};

struct HostileInput {
    const char* label;
    std::string bytes;
    const char* refusal;
};

const std::string HUGE_HEADER = "YUV4MPEG2 W20000 H20000 F1:1 C444\n";  // 1.2 GB frames

TEST_F(BoundedMemory, AHostileHeaderOnStandardInputIsRefusedWithoutTheFrame) {
    const HostileInput inputs[] = {
        {"no frames", HUGE_HEADER, "no frames"},
        {"a truncated frame", HUGE_HEADER + "FRAME\n" + std::string(4096, 'x'), "truncated"},
        {"frames no section can hold", "YUV4MPEG2 W65536 H65536 F1:1 C444\n", "too large to serve"},
    };
    for (const HostileInput& input : inputs) {
        ChildProcess child;
        ASSERT_TRUE(
            child.start(vesk({"serve", "--quiet", "--input", "-", path("out.avu")}), environment_));
        EXPECT_TRUE(child.write_all(input.bytes)) << input.label;
        child.close_input();
        int status = -1;
        ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status)) << input.label;
        EXPECT_EQ(status, 1) << input.label;
        const std::string error = child.error_output();
        EXPECT_NE(error.find(input.refusal), std::string::npos) << input.label << ": " << error;
        EXPECT_EQ(error.find('\n'), error.size() - 1) << input.label << ": one line, " << error;
        EXPECT_LT(child.peak_memory_kb(), PEAK_LIMIT_KB) << input.label;
        struct stat info {};
        EXPECT_NE(lstat(path("out.avu").c_str(), &info), 0) << input.label;
    }
}

// Polls until the file holds `bytes`; false after `seconds`.
bool wait_for_size(const std::string& file, off_t bytes, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        if (stat(file.c_str(), &info) == 0 && info.st_size >= bytes) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(BoundedMemory, TheLongestClipIsReadFromItsFirstFramesInEveryOrder) {
    const std::string savefile = path(unique_file_name("longest", ".avu"));
    for (const char* order : {"forward", "backward", "random:3"}) {
        ChildProcess server;
        ASSERT_TRUE(server.start(
            vesk({"serve", "--quiet", "--size", "64x48", "--frames", "2147483647", savefile}),
            environment_));
        ASSERT_TRUE(wait_for_size(savefile, 0, 30)) << server.error_output();
        const std::string out = path(std::string("out-") + order[0]);
        ChildProcess reader;
        ASSERT_TRUE(
            reader.start(vesk({"read", "--raw", "--quiet", "--order", order, "-o", out, savefile}),
                         environment_));
        // Two mebibytes, past the output's buffer: hundreds of frames written.
        EXPECT_TRUE(wait_for_size(out, 2 << 20, 30)) << order << ": " << reader.error_output();
        ASSERT_TRUE(reader.signal(SIGTERM));
        int status = -1;
        ASSERT_TRUE(reader.wait(EXIT_TIMEOUT_MS, status)) << order;
        EXPECT_EQ(status, 130) << order << ": " << reader.error_output();
        EXPECT_LT(reader.peak_memory_kb(), PEAK_LIMIT_KB) << order;
        // The reader's leaving ended the run.
        int served = -1;
        ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, served)) << server.error_output();
        EXPECT_EQ(served, 0) << server.error_output();
    }
}

}  // namespace
