// A client of a real server that goes away: by ending its run, or killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/section_layout.h"
#include "plugin_fixture.h"
#include "process_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 64, HEIGHT = 32, FRAMES = 50, BUFFERS = 1;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ServerGone : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin_.table(), nullptr);
        avu_ = unique_avu_file(dir_);
    }
    int read(INPUT_HANDLE handle, int frame) {
        return plugin_.table()->func_read_video(handle, frame, buffer_.data());
    }

    LoadedPlugin plugin_{VESK_CLI_YUY2_PATH};
    ScratchDirectory dir_;
    std::string avu_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(WIDTH * 2 * HEIGHT);
};

TEST_F(ServerGone, ReadsAfterTheServingRunEndedFailAtOnce) {
    ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = plugin_.open(avu_);
    ASSERT_NE(handle, nullptr);
    ASSERT_GT(read(handle, 0), 0);
    ASSERT_EQ(server.abort(), 0);  // the user's abort ends the run
    EXPECT_FALSE(file_exists(avu_));

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(read(handle, 0), 0) << "a frame still lying in its slot";
    EXPECT_EQ(read(handle, 1), 0);
    EXPECT_EQ(read(handle, FRAMES - 1), 0);
    // At once: none of the three waited for the 10 s answer bound.
    EXPECT_LT(seconds_since(start), CLIENT_TIMEOUT_MS / 1000.0 / 2);
    EXPECT_TRUE(plugin_.table()->func_close(handle));
}

TEST_F(ServerGone, AKilledServerFailsTheReadsAndTheNameCanBeServedAgain) {
    {
        ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
        ASSERT_TRUE(server.ready());
        INPUT_HANDLE handle = plugin_.open(avu_);
        ASSERT_NE(handle, nullptr);
        for (int frame = 0; frame < 4; ++frame) ASSERT_GT(read(handle, frame), 0);
        EXPECT_EQ(server.kill_now(), 128 + 9);

        // Frames never delivered: the request cannot be answered by anyone.
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(read(handle, 40), 0);
        EXPECT_EQ(read(handle, 41), 0);
        EXPECT_LT(seconds_since(start), 2 * (CLIENT_TIMEOUT_MS / 1000.0) + 5);
        const Clock::time_point closing = Clock::now();
        EXPECT_TRUE(plugin_.table()->func_close(handle));
        EXPECT_LT(seconds_since(closing), 5.0) << "close must not wait";
    }
    // The killed server could not delete its marker; the next export replaces
    // it, so wait for the new one.
    ASSERT_EQ(std::remove(avu_.c_str()), 0);
    ServeRun again(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
    ASSERT_TRUE(again.ready()) << "the name of a killed export must be free once the client closed";
    INPUT_HANDLE handle = plugin_.open(avu_);
    ASSERT_NE(handle, nullptr);
    EXPECT_GT(read(handle, 10), 0);
    EXPECT_TRUE(plugin_.table()->func_close(handle));
    EXPECT_EQ(again.finish(20), 0);
}

// A server killed while a read waits for its answer: the client sees the
// server's window gone and fails the read at once (well within 100 ms on an
// idle machine; the bound here only has to stay clear of the 10 s time-out).
TEST_F(ServerGone, AServerKilledWhileAReadWaitsFailsItAtOnce) {
    constexpr int STALL_FRAME = 30;
    ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS, {},
                    {"VESK_HELPER_STALL_FRAME=" + std::to_string(STALL_FRAME)});
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = plugin_.open(avu_);
    ASSERT_NE(handle, nullptr);
    ASSERT_GT(read(handle, 0), 0);

    std::atomic<int> result{-1};
    std::atomic<bool> finished{false};
    Clock::time_point ended;
    std::thread reader([&] {
        result = read(handle, STALL_FRAME);
        ended = Clock::now();
        finished = true;
    });
    // The host hangs producing the frame: the read waits for an answer.
    ASSERT_TRUE(wait_for_file(avu_ + ".stalled", 20, &server.process()));
    EXPECT_FALSE(finished.load());
    const Clock::time_point killed = Clock::now();
    EXPECT_EQ(server.kill_now(), 128 + 9);
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_LT(std::chrono::duration<double>(ended - killed).count(), 3.0);
    EXPECT_TRUE(plugin_.table()->func_close(handle));
    std::remove((avu_ + ".stalled").c_str());
    std::remove(avu_.c_str());
}

// Starts `vesk read` of `avu` into /dev/null, its progress into `err`; true
// once the progress line shows the first frame read.
bool start_reading(ChildProcess& reader, const std::string& avu, const std::string& err) {
    reader.output_file = "/dev/null";
    reader.error_file = err;
    if (!reader.start(
            {VESK_TOOL_PATH, "read", "--progress", "--format", "yuy2", "-o", "/dev/null", avu}))
        return false;
    const Clock::time_point start = Clock::now();
    while (read_file(err).find("Frame: ") == std::string::npos && seconds_since(start) < 30)
        usleep(10000);
    return read_file(err).find("Frame: ") != std::string::npos;
}

// Ctrl+C on a reader: it stops between frames and closes its client, so the
// server hears the disconnect and ends its run instead of waiting for the user.
TEST(ReaderInterrupted, TheServerHearsTheDisconnectAndEnds) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    ServeRun server(avu, 64, 32, 1000000, 1);
    ASSERT_TRUE(server.ready());
    ChildProcess reader;
    ASSERT_TRUE(start_reading(reader, avu, err)) << read_file(err);

    ASSERT_TRUE(reader.signal(SIGINT));
    EXPECT_EQ(reader.wait_exit(ms(30)), 130) << read_file(err);
    EXPECT_NE(read_file(err).find("vesk read: interrupted before frame "), std::string::npos);
    EXPECT_EQ(server.finish(30), 0) << "the server must end once the reader has gone";
    EXPECT_FALSE(file_exists(avu));
}

// A reader killed mid-read posts no disconnect; the server sees its client
// mutex abandoned and ends the run as on a disconnect, so the marker goes and
// the next export of the name can begin. (Before, the run waited for the
// user's abort, telling every new reader another client was connected.)
TEST(ReaderKilled, TheServerEndsTheRunWithinASecondOrSo) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    ServeRun server(avu, 64, 32, 1000000, 1);
    ASSERT_TRUE(server.ready());
    ChildProcess reader;
    ASSERT_TRUE(start_reading(reader, avu, err)) << read_file(err);

    const Clock::time_point killed = Clock::now();
    reader.kill_now();
    while (file_exists(avu) && seconds_since(killed) < 30) usleep(5000);
    const double noticed = seconds_since(killed);
    EXPECT_FALSE(file_exists(avu)) << "the run still waits for its dead reader";
    // Within a second or so; the bound is generous for a loaded machine.
    EXPECT_LT(noticed, 10.0);
    RecordProperty("seconds_to_notice", std::to_string(noticed));
    EXPECT_EQ(server.finish(30), 0);
}

TEST_F(ServerGone, OpenFailsWhenNoServerRuns) {
    EXPECT_EQ(plugin_.open(avu_), nullptr);
}

}  // namespace
