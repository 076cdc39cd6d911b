// The later stages of `vesk read`: frames handed over come out in order,
// each as "FRAME\n" and the bytes the mapping gives for the whole frame,
// although one thread maps them (two threads sharing each frame) while
// another writes; a thread that cannot start leaves none of the others running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tool/output/frame_output.h"
#include "tool/output/frame_writer.h"
#include "tool/output/halved_conversion.h"
#include "tool/output/y4m_writer.h"

namespace {

struct FormatCase {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint32_t frame_bytes;
};

ClipInfo clip_info(const FormatCase& c, int32_t frame_count) {
    ClipInfo info;
    info.width = c.width;
    info.height = c.height;
    info.pitch = c.pitch;
    info.frame_count = frame_count;
    info.rate = 25;
    info.scale = 1;
    info.frame_bytes = c.frame_bytes;
    return info;
}

// The starter of the refusal test: the first `starts_allowed` threads start,
// the next start fails as it does on a system out of threads.
int starts_allowed = 0;
std::atomic<int> threads_running{0};

std::thread start_or_refuse(std::function<void()> body) {
    if (starts_allowed == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    --starts_allowed;
    ++threads_running;
    return std::thread([body = std::move(body)] {
        body();
        --threads_running;
    });
}

std::vector<uint8_t> contents(FILE* file) {
    std::vector<uint8_t> bytes;
    std::rewind(file);
    uint8_t block[4096];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}

TEST(FrameWriter, ConvertedFramesComeOutWholeAndInOrder) {
    const FormatCase cases[] = {
        {FORMAT_RGB24, 33, 17, 100, 100 * 17},
        {FORMAT_YC48, 20, 9, 128, 128 * 9},
        {FORMAT_YV12, 16, 10, 16, 16 * 10 * 3 / 2},
        {FORMAT_YUY2, 10, 3, 20, 20 * 3},
    };
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    constexpr int FRAMES = 7;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const Y4mWriter y4m(c.format, clip_info(c, FRAMES));
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> expected;
        {
            FrameWriter writer(file, c.frame_bytes, WrittenAs::Y4m, &y4m);
            std::vector<uint8_t> converted(y4m.frame_size());
            for (int n = 0; n < FRAMES; ++n) {
                uint8_t* frame = writer.next_buffer();
                ASSERT_NE(frame, nullptr);
                for (uint32_t i = 0; i < c.frame_bytes; ++i)
                    frame[i] = static_cast<uint8_t>(generator());
                y4m.convert(frame, converted.data());
                const char* line = "FRAME\n";
                expected.insert(expected.end(), line, line + 6);
                expected.insert(expected.end(), converted.begin(), converted.end());
                writer.submit();
            }
            ASSERT_TRUE(writer.finish());
        }
        EXPECT_TRUE(contents(file) == expected);
        std::fclose(file);
    }
}

// Frames handed over without a mapping go out as they are: raw alone, or
// already mapped after their "FRAME" line.
TEST(FrameWriter, UnmappedFramesGoOutAsHandedOver) {
    constexpr size_t BYTES = 1000;
    constexpr int FRAMES = 5;
    std::mt19937 generator(std::random_device{}());
    for (const WrittenAs as : {WrittenAs::Raw, WrittenAs::Y4m}) {
        SCOPED_TRACE(as == WrittenAs::Raw ? "raw" : "mapped");
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> expected;
        {
            FrameWriter writer(file, BYTES, as, nullptr);
            for (int n = 0; n < FRAMES; ++n) {
                uint8_t* frame = writer.next_buffer();
                ASSERT_NE(frame, nullptr);
                for (size_t i = 0; i < BYTES; ++i) frame[i] = static_cast<uint8_t>(generator());
                if (as == WrittenAs::Y4m) {
                    const char* line = "FRAME\n";
                    expected.insert(expected.end(), line, line + 6);
                }
                expected.insert(expected.end(), frame, frame + BYTES);
                writer.submit();
            }
            ASSERT_TRUE(writer.finish());
        }
        EXPECT_TRUE(contents(file) == expected);
        std::fclose(file);
    }
}

// Into a pipe no larger than a frame the writer lends the frames' pages. A
// reader that takes them slowly must still get every frame as it was when it
// was handed over, although the writer's buffers take later frames
// meanwhile: raw, YUV4MPEG2 mapped before the hand-over (as in the slot), and
// mapped by the writer.
TEST(FrameWriter, LentFramesReachASlowReaderAsTheyWereHandedOver) {
    constexpr int PIPE_BYTES = 65536;
    // YUY2 256 x 160: 81920 bytes, larger than the pipe, mapped to as many.
    const FormatCase yuy2 = {FORMAT_YUY2, 256, 160, 512, 512 * 160};
    constexpr int FRAMES = 12;
    struct LendCase {
        const char* label;
        WrittenAs as;
        bool mapped_by_writer;
    };
    const LendCase cases[] = {{"raw", WrittenAs::Raw, false},
                              {"mapped before", WrittenAs::Y4m, false},
                              {"mapped by the writer", WrittenAs::Y4m, true}};
    for (const LendCase& c : cases) {
        SCOPED_TRACE(c.label);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, PIPE_BYTES), 0);
        FILE* out = fdopen(ends[1], "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(lendable_pipe_bytes(out), static_cast<size_t>(PIPE_BYTES));
        const Y4mWriter y4m(yuy2.format, clip_info(yuy2, FRAMES));
        // The reader: a page at a time with a pause after each, so the
        // writer is always far ahead of it.
        std::vector<uint8_t> received;
        std::thread reader([&] {
            uint8_t block[4096];
            for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) {
                received.insert(received.end(), block, block + got);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        std::vector<uint8_t> expected;
        std::vector<uint8_t> mapped(y4m.frame_size());
        {
            FrameWriter writer(out, yuy2.frame_bytes, c.as, c.mapped_by_writer ? &y4m : nullptr);
            ASSERT_TRUE(writer.lend_frames());
            for (int n = 0; n < FRAMES; ++n) {
                uint8_t* frame = writer.next_buffer();
                ASSERT_NE(frame, nullptr);
                // Every frame unlike the others throughout.
                for (uint32_t i = 0; i < yuy2.frame_bytes; ++i)
                    frame[i] = static_cast<uint8_t>(n * 37 + i * 11 + (i >> 9));
                if (c.as == WrittenAs::Y4m)
                    expected.insert(expected.end(), "FRAME\n", "FRAME\n" + 6);
                if (c.mapped_by_writer) {
                    y4m.convert(frame, mapped.data());
                    expected.insert(expected.end(), mapped.begin(), mapped.end());
                } else {
                    expected.insert(expected.end(), frame, frame + yuy2.frame_bytes);
                }
                writer.submit();
            }
            ASSERT_TRUE(writer.finish());
        }
        std::fclose(out);
        reader.join();
        close(ends[0]);
        ASSERT_EQ(received.size(), expected.size());
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), received.begin());
        EXPECT_TRUE(mismatch.first == expected.end())
            << "differs at byte " << (mismatch.first - expected.begin()) << " of frame "
            << (mismatch.first - expected.begin()) / (expected.size() / FRAMES);
    }
}

// Two threads share each frame, and frames may lie anywhere: what comes out
// is the whole frame's mapping every time.
TEST(HalvedConversion, EqualsTheWholeFramesMapping) {
    const FormatCase cases[] = {
        {FORMAT_RGB24, 33, 17, 100, 100 * 17},
        {FORMAT_RGB24_FLIPPED, 16, 5, 48, 48 * 5},
        {FORMAT_YV12, 16, 10, 16, 16 * 10 * 3 / 2},
        {FORMAT_YV12_INTERLACED, 32, 12, 32, 32 * 12 * 3 / 2},
    };
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const Y4mWriter y4m(c.format, clip_info(c, 1));
        HalvedConversion conversion(y4m);
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> frame(c.frame_bytes);
            for (uint8_t& byte : frame) byte = static_cast<uint8_t>(generator());
            std::vector<uint8_t> whole(y4m.frame_size()), halved(y4m.frame_size(), 0xA5);
            y4m.convert(frame.data(), whole.data());
            conversion.convert(frame.data(), halved.data());
            EXPECT_TRUE(halved == whole) << "round " << round;
        }
    }
}

// The constructor throws, so no destructor ends the threads already started:
// the writer has to, or the process ends in std::terminate.
TEST(FrameWriter, AThreadThatCannotStartLeavesNoneRunning) {
    const FormatCase yuy2 = {FORMAT_YUY2, 10, 3, 20, 20 * 3};
    const Y4mWriter y4m(yuy2.format, clip_info(yuy2, 1));
    struct RefusalCase {
        bool converted;  // three threads (conversion, mapping, writing) or one (raw)
        int starts_allowed;
    };
    const RefusalCase cases[] = {{true, 0}, {true, 1}, {true, 2}, {false, 0}};
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(c.converted ? "converted" : "raw") + ", starts allowed " +
                     std::to_string(c.starts_allowed));
        starts_allowed = c.starts_allowed;
        EXPECT_THROW(
            {
                FrameWriter writer(file, yuy2.frame_bytes,
                                   c.converted ? WrittenAs::Y4m : WrittenAs::Raw,
                                   c.converted ? &y4m : nullptr, start_or_refuse);
            },
            std::system_error);
        EXPECT_EQ(threads_running.load(), 0);
        EXPECT_EQ(starts_allowed, 0);
    }
    EXPECT_EQ(contents(file).size(), 0u);
    std::fclose(file);
}

}  // namespace
