// The check `vesk read --chroma 422` makes of each YC48 frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool/output/chroma_pairs.h"

namespace {

// 5 x 2 pixels, rows 34 bytes apart (4 of padding), every pair's chroma
// repeated and each Y its own; the fifth pixel of a row has no pair.
constexpr int32_t WIDTH = 5, HEIGHT = 2, PITCH = WIDTH * 6 + 4;

std::vector<uint8_t> paired_frame() {
    std::vector<uint8_t> frame(PITCH * HEIGHT, 0x77);
    for (int32_t row = 0; row < HEIGHT; ++row) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            const int16_t pixel[3] = {static_cast<int16_t>(row * 100 + x),
                                      static_cast<int16_t>(-(row * 10 + x / 2)),
                                      static_cast<int16_t>(row * 10 + x / 2 + 500)};
            std::memcpy(&frame[static_cast<size_t>(row * PITCH + x * 6)], pixel, 6);
        }
    }
    return frame;
}

TEST(ChromaPairs, NamesTheFirstOddPixelWhoseChromaIsItsOwn) {
    ClipInfo info;
    info.width = WIDTH;
    info.height = HEIGHT;
    info.pitch = PITCH;
    const struct {
        const char* label;
        size_t byte;  // flipped in the frame; SIZE_MAX: none
        const char* expected;
    } cases[] = {
        {"every pair repeated", SIZE_MAX, ""},
        {"a Y of its own changes nothing", PITCH + 3 * 6, ""},
        {"the unpaired last pixel changes nothing", 4 * 6 + 2, ""},
        {"the padding changes nothing", WIDTH * 6 + 1, ""},
        {"Cb of pixel 3, row 0", 3 * 6 + 2, "pixel 3 of row 0"},
        {"high byte of Cr of pixel 1, row 1", PITCH + 6 + 5, "pixel 1 of row 1"},
        {"Cr of pixel 2 (even) differs from pixel 3", PITCH + 2 * 6 + 4, "pixel 3 of row 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> frame = paired_frame();
        if (c.byte != SIZE_MAX) frame[c.byte] ^= 0x01;
        EXPECT_EQ(first_unpaired_chroma(frame.data(), info), c.expected);
    }
}

}  // namespace
