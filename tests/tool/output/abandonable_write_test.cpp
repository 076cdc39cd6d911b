// The write a caller can stop waiting for, over real pipes: its bytes arrive
// whole and in order, an interrupt ends the wait for a reader that takes no
// more, and the write left behind reads only its own copy of the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tool/output/abandonable_write.h"

namespace {

using Clock = std::chrono::steady_clock;

// All `bytes` into the descriptor `target` points at, as a blocking write does.
bool write_descriptor(void* target, const void* data, size_t bytes) {
    const int descriptor = *static_cast<int*>(target);
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = write(descriptor, next, bytes);
        if (written <= 0) return false;
        next += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

std::vector<uint8_t> pattern(size_t bytes, unsigned seed) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * seed + i / 251);
    return data;
}

// Waits (bounded) until `done` holds.
template <typename Condition>
bool eventually(Condition done) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > std::chrono::seconds(30)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct PieceCase {
    size_t piece_bytes;
    std::vector<size_t> writes;  // the byte counts of the writes, in order
};

TEST(AbandonableWrite, BytesArriveWholeAndInOrder) {
    const PieceCase cases[] = {
        {10000, {100, 3 * 65536 + 17}},  // writes over many pieces, and under one
        {4096, {4096, 8192, 1}},         // whole pieces exactly, and a single byte
        {1, {7, 5}},                     // a piece per byte
        {1 << 20, {300000, 0, 20}},      // a write of nothing changes nothing
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.piece_bytes);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        size_t total = 0;
        for (size_t bytes : c.writes) total += bytes;
        const std::vector<uint8_t> data = pattern(total, 131);
        std::vector<uint8_t> received;
        std::thread drain([&] {
            uint8_t chunk[4096];
            ssize_t got;
            while ((got = read(ends[0], chunk, sizeof chunk)) > 0)
                received.insert(received.end(), chunk, chunk + got);
        });
        bool written = true;
        {
            AbandonableWrite out(write_descriptor, &ends[1], c.piece_bytes);
            size_t at = 0;
            for (size_t bytes : c.writes) {
                written = out.write(data.data() + at, bytes) && written;
                at += bytes;
            }
            EXPECT_FALSE(out.write_left_behind());
        }
        close(ends[1]);
        drain.join();
        close(ends[0]);
        EXPECT_TRUE(written);
        EXPECT_TRUE(received == data) << received.size() << " bytes against " << data.size();
    }
}

TEST(AbandonableWrite, AFailedWriteFailsThisAndEveryLaterOne) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::signal(SIGPIPE, SIG_IGN);
    AbandonableWrite out(write_descriptor, &ends[1], 4096);
    EXPECT_FALSE(out.write("frame", 5));
    EXPECT_FALSE(out.write("frame", 5));
    EXPECT_FALSE(out.write_left_behind());
    close(ends[1]);
}

TEST(AbandonableWrite, AnInterruptWhileIdleFailsEveryLaterWrite) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        AbandonableWrite out(write_descriptor, &ends[1], 4096);
        EXPECT_TRUE(out.write("frame", 5));
        out.interrupt();
        EXPECT_FALSE(out.write("frame", 5));
        EXPECT_FALSE(out.write_left_behind());
    }  // joins its idle thread
    close(ends[1]);
    char got[16];
    EXPECT_EQ(read(ends[0], got, sizeof got), 5);
    close(ends[0]);
}

TEST(AbandonableWrite, AThreadThatCannotStartFailsTheConstruction) {
    const ThreadStarter refuse = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    int descriptor = -1;
    EXPECT_THROW(AbandonableWrite(write_descriptor, &descriptor, 4096, refuse), std::system_error);
}

// The stalled pipe's ends stay open for the process's life: the write left
// behind is detached and may still use the writing end.
int g_stalled[2] = {-1, -1};

TEST(AbandonableWrite, AnInterruptEndsTheWaitAndTheWriteLeftBehindKeepsItsOwnBytes) {
    ASSERT_EQ(pipe(g_stalled), 0);
    const int capacity = fcntl(g_stalled[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Pieces of three pages: the pipe (whole pages) fills in the middle of
    // one, so once it is full the thread is inside that piece's write.
    constexpr size_t PIECE = 3 * 4096;
    ASSERT_NE(static_cast<size_t>(capacity) % PIECE, 0u);
    const std::vector<uint8_t> original = pattern(static_cast<size_t>(capacity) * 4, 131);
    std::vector<uint8_t> data = original;
    auto out = std::make_unique<AbandonableWrite>(write_descriptor, &g_stalled[1], PIECE);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = out->write(data.data(), data.size()) ? 1 : 0; });
    int held = 0;
    ASSERT_TRUE(
        eventually([&] { return ioctl(g_stalled[0], FIONREAD, &held) == 0 && held == capacity; }));
    EXPECT_EQ(result.load(), -1);  // the pipe is full: the write waits for room
    EXPECT_FALSE(out->write_left_behind());

    out->interrupt();
    // The caller returns at once: without the interrupt it would wait for good.
    ASSERT_TRUE(eventually([&] { return result.load() >= 0; }));
    caller.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(out->write_left_behind());
    EXPECT_FALSE(out->write(data.data(), 1));  // nothing new starts

    // The caller's bytes are free to change (or go) once its write returned:
    // the piece left behind goes out from the writer's own copy.
    std::fill(data.begin(), data.end(), 0xEE);
    out.reset();  // detaches the thread still in its write

    // A reader takes the bytes again: what the pipe held, then the rest of
    // the piece left behind, which are the data's start, unchanged and in
    // order.
    std::vector<uint8_t> received;
    std::vector<uint8_t> chunk(65536);
    const size_t expected = (static_cast<size_t>(capacity) / PIECE + 1) * PIECE;
    while (received.size() < expected) {
        pollfd ready = {g_stalled[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "after " << received.size() << " bytes";
        const ssize_t got = read(g_stalled[0], chunk.data(), expected - received.size());
        ASSERT_GT(got, 0);
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    }
    EXPECT_TRUE(std::equal(received.begin(), received.end(), original.begin()))
        << "the write left behind sent bytes other than the data's own";
}

}  // namespace
