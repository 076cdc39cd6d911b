// Whole frames written in one gathered write, and standard output's pipe
// made larger, seen from the other end of a real pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool/output/frame_output.h"
#include "tool/output/output_wait.h"

namespace {

struct Pipe {
    Pipe() {
        int ends[2];
        if (pipe(ends) == 0) {
            reader = ends[0];
            writer = fdopen(ends[1], "wb");
        }
    }
    ~Pipe() {
        if (writer != nullptr) std::fclose(writer);
        if (reader >= 0) close(reader);
    }
    int reader = -1;
    FILE* writer = nullptr;
};

// Both ways a pipe is written: blocking, and made interruptible, where each
// write that finds the pipe full goes on when the reader makes room; each
// copied and lent (where the system cannot lend, lend_gathered copies).
TEST(FrameOutput, BothPartsArriveWholeAndInOrderThroughASmallPipe) {
    for (const bool interruptible : {false, true})
        for (const bool lent : {false, true}) {
            SCOPED_TRACE(std::string(interruptible ? "interruptible" : "blocking") +
                         (lent ? ", lent" : ", copied"));
            const auto put = lent ? lend_gathered : write_gathered;
            Pipe channel;
            ASSERT_NE(channel.writer, nullptr);
            if (interruptible) {
                ASSERT_TRUE(make_output_interruptible(channel.writer));
            }
            std::vector<uint8_t> frame(3 * 65536 + 17);
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
            std::vector<uint8_t> received;
            std::thread drain([&] {
                uint8_t chunk[4096];
                ssize_t got;
                while ((got = read(channel.reader, chunk, sizeof chunk)) > 0)
                    received.insert(received.end(), chunk, chunk + got);
            });
            // Something stdio still holds goes first.
            std::fputs("head ", channel.writer);
            const bool written = put(channel.writer, "FRAME\n", 6, frame.data(), frame.size()) &&
                                 put(channel.writer, "end", 3, nullptr, 0);
            std::fclose(channel.writer);
            channel.writer = nullptr;
            drain.join();
            EXPECT_TRUE(written);
            std::vector<uint8_t> expected{'h', 'e', 'a', 'd', ' ', 'F', 'R', 'A', 'M', 'E', '\n'};
            expected.insert(expected.end(), frame.begin(), frame.end());
            expected.insert(expected.end(), {'e', 'n', 'd'});
            EXPECT_TRUE(received == expected)
                << received.size() << " bytes against " << expected.size();
        }
}

// The pipe's description the tool inherited (shared with a shell, or with
// another writer) keeps its blocking mode: only the tool's own one changes.
TEST(FrameOutput, AnInterruptiblePipeLeavesTheSharedDescriptionBlocking) {
    Pipe channel;
    ASSERT_NE(channel.writer, nullptr);
    const int shared = dup(fileno(channel.writer));
    ASSERT_GE(shared, 0);
    ASSERT_TRUE(make_output_interruptible(channel.writer));
    EXPECT_EQ(fcntl(shared, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fileno(channel.writer), F_GETFL) & O_NONBLOCK, 0);
    // Still the same pipe: what goes in comes out at the reader.
    EXPECT_TRUE(write_gathered(channel.writer, "ab", 2, "cd", 2));
    char text[5] = {};
    EXPECT_EQ(read(channel.reader, text, 4), 4);
    EXPECT_STREQ(text, "abcd");
    close(shared);
}

TEST(FrameOutput, AWriteIntoAPipeWithoutReaderFails) {
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent" : "copied");
        Pipe channel;
        ASSERT_NE(channel.writer, nullptr);
        close(channel.reader);
        channel.reader = -1;
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_FALSE((lent ? lend_gathered : write_gathered)(channel.writer, "FRAME\n", 6, "x", 1));
    }
}

TEST(FrameOutput, APipeGrowsToAMegabyteWhereTheSystemAllowsIt) {
    long limit = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> limit;
    Pipe channel;
    ASSERT_NE(channel.writer, nullptr);
    const bool enlarged = enlarge_output_pipe(channel.writer, 1 << 20);
    const int size = fcntl(fileno(channel.writer), F_GETPIPE_SZ);
    if (limit >= (1 << 20) || geteuid() == 0) {
        EXPECT_TRUE(enlarged);
        EXPECT_GE(size, 1 << 20);
    } else {
        EXPECT_EQ(enlarged, size >= (1 << 20));
    }
}

TEST(FrameOutput, AFileIsNoPipeAndStaysAsItIs) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(enlarge_output_pipe(file, 1 << 20));
    EXPECT_FALSE(make_output_interruptible(file));
    EXPECT_TRUE(write_gathered(file, "ab", 2, "cd", 2));
    std::rewind(file);
    char text[5] = {};
    EXPECT_EQ(std::fread(text, 1, 4, file), 4u);
    EXPECT_STREQ(text, "abcd");
    std::fclose(file);
}

}  // namespace
