// Serving sections past 2 GiB, as a user asks for them: what `vesk serve`
// announces, `vesk read` of the same build opens and reads, frames from the
// slots past 2 GiB included; a process that cannot map the section (its
// address space limited, as a 32-bit process's is) says so in one line, the
// reader and the serve alike. Each case maps up to 2.4 GB of /dev/shm for a
// few seconds; the frames read are the last two, so the server converts no
// more than those, and nothing is left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "win32.h"

using namespace test_support;

// The sanitizer build's tool reserves terabytes of shadow memory at start, so
// it cannot run with its address space limited as a 32-bit process's is; and
// its unoptimised, instrumented server cannot make a 134 MB frame within the
// client's 10 s deadline, which the optimised build's test keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

namespace {

constexpr int READ_TIMEOUT_MS = 240000;  // two frames of 134 MB on a loaded machine
constexpr int EXIT_TIMEOUT_MS = 60000;
constexpr auto SERVE_START_TIMEOUT = std::chrono::seconds(120);
// The address space a limited process gets: less than any section here.
constexpr char ADDRESS_SPACE_KB[] = "1500000";

// The number the stamp row (image row 0) of a YUY2 frame carries.
uint32_t yuy2_stamp(const std::vector<uint8_t>& row, int width) {
    const int cell = (width / 32) & ~1;
    uint32_t stamp = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const size_t x = static_cast<size_t>(bit * cell + cell / 2);
        stamp = stamp << 1 | (row[2 * x] > 128 ? 1u : 0u);
    }
    return stamp;
}

// A serve that a failed check left running is asked to end (its abort tears
// the run down) rather than killed, and whatever it still left under the
// test's unique name is removed: gigabytes of /dev/shm must not outlive the
// test.
struct ServeCleanup {
    ChildProcess& server;
    std::string name;
    ~ServeCleanup() {
        int status = 0;
        if (server.started() && !server.wait(0, status)) {
            server.signal(SIGTERM);
            server.wait(EXIT_TIMEOUT_MS, status);
        }
        for (const std::string& left : shared_objects_named(name))
            std::remove(("/dev/shm/" + left).c_str());
    }
};

struct BigCase {
    const char* label;
    std::vector<std::string> options;  // --size and --buffers
    int width, height;
    int frames;  // the clip; the last two fill the last two YUY2 slots, past 2 GiB
};

class BigSectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("big-section");
        ASSERT_FALSE(directory_.empty());
        config_dir_ = directory_ + "/config";
        ASSERT_EQ(mkdir(config_dir_.c_str(), 0700), 0);
    }
    void TearDown() override { remove_tree(directory_); }

    // `vesk` with `arguments`, its address space limited when asked (through
    // the shell's ulimit, which the tool then execs into).
    bool start_vesk(ChildProcess& child, const std::vector<std::string>& arguments,
                    bool limited = false) {
        std::vector<std::string> argv;
        if (limited)
            argv = {"/bin/sh", "-c",
                    std::string("ulimit -v ") + ADDRESS_SPACE_KB + " && exec \"$@\"", "vesk"};
        argv.push_back(VESK_TOOL_PATH);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.start(argv, {"VESK_CONFIG_DIR=" + config_dir_});
    }
    int run_vesk(ChildProcess& child, const std::vector<std::string>& arguments,
                 bool limited = false, int timeout_ms = EXIT_TIMEOUT_MS) {
        if (!start_vesk(child, arguments, limited)) return -1;
        child.close_input();
        int status = -1;
        return child.wait(timeout_ms, status) ? status : -1;
    }
    bool wait_until_serving(ChildProcess& child, const std::string& savefile,
                            const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + SERVE_START_TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (child.wait(0, status)) return false;
            struct stat marker {};
            if (stat(savefile.c_str(), &marker) == 0 && marker.st_size == 0) {
                HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
                if (mapping != nullptr) {
                    CloseHandle(mapping);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string directory_;
    std::string config_dir_;
};

// Both sizes of the report: 2.4 GB (8192x8192, 6 buffers) and 2.2 GB
// (4096x4096, 22 buffers). A reader whose address space cannot hold the
// section is refused with its reason and leaves the serve waiting; the
// reader after it gets the last two frames, whose slots begin past 2 GiB,
// each carrying its own number.
TEST_F(BigSectionTest, WhatTheServeAnnouncesIsReadOrRefusedWithTheReason) {
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "frames of 134 MB are beyond the sanitizer build's speed within the "
                        "client's 10 s deadline";
    const BigCase cases[] = {
        {"8192x8192", {"--size", "8192x8192"}, 8192, 8192, 18},
        {"4096x4096, 22 buffers", {"--size", "4096x4096", "--buffers", "22"}, 4096, 4096, 66},
    };
    for (const BigCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string output = directory_ + "/frames.yuy2";
        // The server must make each 134 MB frame within the client's 10 s
        // deadline; on a machine loaded past that, the read fails with the
        // frame it lacks and the run ends. That (and only that) is tried once
        // more with a fresh serve: an offset the reader cannot use fails
        // every time.
        for (int attempt = 1;; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            const std::string name = unique_file_name("big", ".avu");
            const std::string savefile = directory_ + "/" + name;
            std::vector<std::string> serve = {"serve", "--quiet"};
            serve.insert(serve.end(), c.options.begin(), c.options.end());
            serve.insert(serve.end(), {"--frames", std::to_string(c.frames), savefile});
            ChildProcess server;
            const ServeCleanup cleanup{server, name};
            ASSERT_TRUE(start_vesk(server, serve));
            ASSERT_TRUE(wait_until_serving(server, savefile, name)) << server.error_output();

            if (attempt == 1) {
                ChildProcess limited;
                EXPECT_EQ(
                    run_vesk(limited, {"read", "--quiet", "--raw", "-o", output, savefile}, true),
                    1)
                    << limited.error_output();
                const std::vector<std::string> refusal = lines_of(limited.error_output());
                ASSERT_EQ(refusal.size(), 1u) << limited.error_output();
                EXPECT_NE(refusal[0].find("cannot map the serving section"), std::string::npos)
                    << refusal[0];
            }

            const std::string range =
                std::to_string(c.frames - 2) + ":" + std::to_string(c.frames - 1);
            ChildProcess reader;
            const int read_status = run_vesk(reader,
                                             {"read", "--quiet", "--format", "yuy2", "--raw",
                                              "--range", range, "-o", output, savefile},
                                             false, READ_TIMEOUT_MS);
            int status = -1;
            ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, status)) << server.error_output();
            EXPECT_FALSE(file_exists(savefile));
            EXPECT_TRUE(shared_objects_named(name).empty()) << "the serve left objects behind";
            if (read_status != 0 && attempt == 1 &&
                reader.error_output().find("could not be read") != std::string::npos)
                continue;
            ASSERT_EQ(read_status, 0) << reader.error_output();
            EXPECT_EQ(status, 0) << server.error_output();
            break;
        }

        const size_t frame_bytes = static_cast<size_t>(c.width) * 2 * c.height;
        struct stat written {};
        ASSERT_EQ(stat(output.c_str(), &written), 0);
        EXPECT_EQ(static_cast<size_t>(written.st_size), 2 * frame_bytes);
        std::ifstream frames(output, std::ios::binary);
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> row(static_cast<size_t>(c.width) * 2);
            frames.seekg(static_cast<std::streamoff>(frame_bytes * i));
            frames.read(reinterpret_cast<char*>(row.data()),
                        static_cast<std::streamsize>(row.size()));
            ASSERT_TRUE(frames.good());
            EXPECT_EQ(yuy2_stamp(row, c.width), static_cast<uint32_t>(c.frames - 2 + i));
        }
        frames.close();
        std::remove(output.c_str());
    }
}

// A serve whose own process cannot map the section refuses it before the
// export, with the size, instead of announcing a run that never opens.
TEST_F(BigSectionTest, AServeThatCannotMapTheSectionRefusesItAtTheStart) {
    if (ADDRESS_SANITIZER)
        GTEST_SKIP() << "the sanitizer's shadow memory cannot be reserved under a limited "
                        "address space";
    const std::string name = unique_file_name("big-refused", ".avu");
    const std::string savefile = directory_ + "/" + name;
    ChildProcess server;
    EXPECT_EQ(run_vesk(server, {"serve", "--size", "8192x8192", "--frames", "3", savefile}, true),
              1)
        << server.error_output();
    const std::vector<std::string> lines = lines_of(server.error_output());
    ASSERT_EQ(lines.size(), 1u) << server.error_output();
    EXPECT_NE(lines[0].find("a 8192x8192 clip with 6 buffers needs a serving section of "
                            "2415922048 bytes, more than this"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("serving /"), std::string::npos) << lines[0];
    EXPECT_FALSE(file_exists(savefile));
    EXPECT_TRUE(shared_objects_named(name).empty());
}

}  // namespace
