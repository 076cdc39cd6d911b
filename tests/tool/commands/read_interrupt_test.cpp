// Ctrl+C on `vesk read` whose output has stalled: the program on the other
// side of its pipe takes no more bytes. The first interrupt must end the
// read, with a disconnect the serving run hears, without a second one and
// without waiting for that program to read or go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> serve_command(const std::string& avu, int width, int height, int frames) {
    return {VESK_TOOL_PATH,
            "serve",
            "--quiet",
            "--size",
            std::to_string(width) + "x" + std::to_string(height),
            "--frames",
            std::to_string(frames),
            avu};
}

// The plug-in's default settings, whatever the user stored.
std::vector<std::string> defaults(const ScratchDirectory& dir) {
    return {"VESK_CONFIG_DIR=" + (dir / "config")};
}

// The read end of a named pipe that nobody reads from until the test drains
// it: the writer's side sees a consumer that stopped reading.
struct StalledPipe {
    explicit StalledPipe(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) == 0) reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    ~StalledPipe() {
        if (reader >= 0) close(reader);
    }
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    // The bytes the pipe holds, or -1.
    int held() const {
        int bytes = 0;
        return ioctl(reader, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    // True once a write of `write_bytes` cannot go in whole, so the writer
    // waits. A pipe keeps bytes in pages, and a write that is not a whole
    // number of pages leaves some of them part-filled: there the pipe counts
    // as full once it stopped taking bytes for half a second.
    bool full(size_t write_bytes) {
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        const int bytes = held();
        if (capacity <= 0 || bytes <= 0) return false;
        // A write larger than the whole pipe (a lent frame) goes in in
        // parts: there only the stop tells.
        if (write_bytes <= static_cast<size_t>(capacity) &&
            static_cast<size_t>(capacity - bytes) < write_bytes)
            return true;
        if (bytes != last_held_) {
            last_held_ = bytes;
            last_change_ = Clock::now();
        }
        return seconds_since(last_change_) > 0.5;
    }
    // Everything left in the pipe, once every writer has gone.
    std::string drain() const {
        std::string bytes;
        const Clock::time_point start = Clock::now();
        while (seconds_since(start) < 30) {
            pollfd ready = {reader, POLLIN, 0};
            if (poll(&ready, 1, 1000) < 0) break;
            char chunk[65536];
            const ssize_t got = read(reader, chunk, sizeof chunk);
            if (got == 0) break;
            if (got > 0) bytes.append(chunk, static_cast<size_t>(got));
        }
        return bytes;
    }
    int reader = -1;

  private:
    int last_held_ = -1;
    Clock::time_point last_change_ = Clock::now();
};

struct StallCase {
    const char* label;
    std::vector<std::string> format;
    // Small frames, many of them, by default; frames larger than the 1 MiB
    // pipe the tool asks for where they are lent to it.
    int width = 64;
    int height = 32;
    int frames = 1200;
};

// Every way frames are written: raw (read in the slot, and through the
// plug-in), YUV4MPEG2 mapped on the writer's threads (through the plug-in),
// and mapped in the slot by the tool's own client; and frames lent to the
// pipe (--lend), raw and mapped in the slot.
const StallCase STALL_CASES[] = {
    {"raw", {"--raw", "--format", "yuy2"}},
    {"raw through the plug-in", {"--raw", "--format", "yc48", "--through-plugin"}},
    {"mapped by the writer", {"--format", "yuy2", "--through-plugin"}},
    {"mapped in the slot", {"--format", "yuy2"}},
};
// Frames lent to the pipe, in a test of their own so that each test stays
// well inside its time under the sanitizers.
const StallCase LENT_STALL_CASES[] = {
    {"raw, lent", {"--raw", "--format", "yuy2", "--lend"}, 1280, 720, 8},
    {"mapped in the slot, lent", {"--format", "yv12", "--lend"}, 1280, 720, 8},
};

void check_interrupted_stall(const StallCase& c) {
    {
        SCOPED_TRACE(c.label);
        ScratchDirectory dir;
        std::vector<std::string> read = {VESK_TOOL_PATH, "read", "--quiet"};
        read.insert(read.end(), c.format.begin(), c.format.end());

        // The whole clip read without a stall, for the bytes and the size of
        // each write.
        const std::string reference_avu = unique_avu_file(dir);
        ChildProcess reference_server;
        reference_server.output_file = "/dev/null";
        reference_server.error_file = dir / "reference-serve.txt";
        ASSERT_TRUE(reference_server.start(
            serve_command(reference_avu, c.width, c.height, c.frames), defaults(dir)));
        ASSERT_TRUE(wait_for_file(reference_avu, 20, &reference_server));
        std::vector<std::string> whole = read;
        whole.insert(whole.end(), {"-o", dir / "whole.out", reference_avu});
        ASSERT_EQ(run_program(whole, ms(60), "", dir / "whole.txt"), 0)
            << read_file(dir / "whole.txt");
        EXPECT_EQ(reference_server.wait_exit(ms(30)), 0);
        const std::string expected = read_file(dir / "whole.out");
        const size_t header = c.format[0] == "--raw" ? 0 : expected.find('\n') + 1;
        const size_t frame_write = (expected.size() - header) / c.frames;
        ASSERT_GT(frame_write, 0u);

        const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
        ChildProcess server;
        server.output_file = "/dev/null";
        server.error_file = dir / "serve.txt";
        ASSERT_TRUE(server.start(serve_command(avu, c.width, c.height, c.frames), defaults(dir)));
        ASSERT_TRUE(wait_for_file(avu, 20, &server));
        StalledPipe output(dir / "output.fifo");
        ASSERT_GE(output.reader, 0);
        ChildProcess reader;
        reader.output_file = dir / "output.fifo";
        reader.error_file = err;
        read.insert(read.end(), {"-o", "-", avu});
        ASSERT_TRUE(reader.start(read));
        // The pipe fills up (the tool makes it as large as the system lets
        // it) and the writer waits for room that never comes.
        const Clock::time_point filling = Clock::now();
        while (!output.full(frame_write) && seconds_since(filling) < 30) {
            int status = 0;
            ASSERT_FALSE(reader.wait(0, status)) << "exit " << status << ": " << read_file(err);
            usleep(5000);
        }
        ASSERT_TRUE(output.full(frame_write)) << read_file(err);

        ASSERT_TRUE(reader.signal(SIGINT));
        // Within a second on an idle machine; the bound stays clear of
        // scheduling on a loaded one, and a stalled output never ends by itself.
        const Clock::time_point interrupted = Clock::now();
        ASSERT_EQ(reader.wait_exit(ms(15)), 130) << read_file(err);
        EXPECT_LT(seconds_since(interrupted), 15.0);
        EXPECT_NE(read_file(err).find("vesk read: interrupted"), std::string::npos)
            << read_file(err);
        // The client closed: the serving run ends as on a disconnect.
        EXPECT_EQ(server.wait_exit(ms(30)), 0) << read_file(dir / "serve.txt");
        EXPECT_FALSE(file_exists(avu));
        // What did go out is the clip's own bytes, in order.
        const std::string written = output.drain();
        EXPECT_GT(written.size(), header);
        EXPECT_LE(written.size(), expected.size());
        EXPECT_TRUE(written == expected.substr(0, written.size()))
            << written.size() << " bytes differ from the clip's first ones";
    }
}

TEST(ReadInterrupted, AStalledOutputEndsAtTheFirstCtrlCWithADisconnect) {
    for (const StallCase& c : STALL_CASES) check_interrupted_stall(c);
}

TEST(ReadInterrupted, AStalledLentOutputEndsAtTheFirstCtrlCWithADisconnect) {
    for (const StallCase& c : LENT_STALL_CASES) check_interrupted_stall(c);
}

}  // namespace
