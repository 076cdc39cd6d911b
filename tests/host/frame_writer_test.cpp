// The writer thread of `vesk read`: frames handed over come out in order,
// each as "FRAME\n" and the bytes the mapping gives for the whole frame,
// although two threads convert each frame's halves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/frame_writer.h"
#include "host/y4m_writer.h"

namespace {

// frame_bytes is what the writer is handed per frame: pitch times height here, and one and a half
// times that for YV12's chroma planes.
struct FormatCase {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint32_t frame_bytes;
};

std::vector<uint8_t> contents(FILE* file) {
    std::vector<uint8_t> bytes;
    // Rewinds first, since the writer leaves the position at the end of what it wrote.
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
    // A fresh seed each run, shown through SCOPED_TRACE so a failure can be replayed.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    constexpr int FRAMES = 7;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        ClipInfo info;
        info.width = c.width;
        info.height = c.height;
        info.pitch = c.pitch;
        info.frame_count = FRAMES;
        info.rate = 25;
        info.scale = 1;
        info.frame_bytes = c.frame_bytes;
        const Y4mWriter y4m(c.format, info);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> expected;
        {
            FrameWriter writer(file, &y4m, c.frame_bytes);
            std::vector<uint8_t> converted(y4m.frame_size());
            for (int n = 0; n < FRAMES; ++n) {
                uint8_t* frame = writer.next_buffer();
                ASSERT_NE(frame, nullptr);
                for (uint32_t i = 0; i < c.frame_bytes; ++i)
                    frame[i] = static_cast<uint8_t>(generator());
                // The expected bytes come from the whole frame at once, made before submit hands
                // the buffer to the writer.
                y4m.convert(frame, converted.data());
                const char* line = "FRAME\n";
                // Six bytes: the FRAME line without the string's terminating null.
                expected.insert(expected.end(), line, line + 6);
                expected.insert(expected.end(), converted.begin(), converted.end());
                writer.submit();
            }
            // finish must succeed before the writer leaves scope; the file is read only after
            // that, so every frame has been written.
            ASSERT_TRUE(writer.finish());
        }
        // No stream header is expected: the file holds only frame lines and converted frames.
        EXPECT_TRUE(contents(file) == expected);
        std::fclose(file);
    }
}

}  // namespace
