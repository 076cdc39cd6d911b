// The test pattern of `vesk serve`: each frame carries its number, in every
// layout, and the layouts agree with the documented conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool/input/test_pattern.h"

namespace {

// With WIDTH 128 the stamp cell in stamp_of is (128 / 32) & ~1 = 4 pixels, so the 32 cells span
// exactly the full width of row 0.
constexpr int WIDTH = 128;
constexpr int HEIGHT = 72;

// YC48 is the only other layout, so the last branch covers it: three 16-bit values, or 6 bytes,
// per pixel.
int bytes_per_pixel(HostLayout layout) {
    return layout == HostLayout::RGB24 ? 3 : layout == HostLayout::YUY2 ? 2 : 6;
}

// The luma of pixel x on image row `row` (from the top) as 0..255.
int luma_at(const uint8_t* frame, HostLayout layout, int x, int row) {
    // Each case reads luma in its layout's own encoding without undoing range conversions: YC48
    // 4096 maps to 255, while YUY2 returns the stored limited-range byte as is. Both sides of the
    // 128 threshold in stamp_of are still reached.
    switch (layout) {
        case HostLayout::YC48: {
            int16_t y;
            std::memcpy(&y, frame + (static_cast<size_t>(row) * WIDTH + x) * 6, 2);
            return y * 255 / 4096;
        }
        case HostLayout::YUY2:
            return frame[(static_cast<size_t>(row) * WIDTH + x) * 2];
        case HostLayout::RGB24: {
            // A DIB: the bottom row comes first.
            const uint8_t* pixel = frame + (static_cast<size_t>(HEIGHT - 1 - row) * WIDTH + x) * 3;
            return (pixel[0] + pixel[1] + pixel[2]) / 3;
        }
    }
    // Only reached for a value outside the three enumerators.
    return -1;
}

// Reads the 32-cell stamp of image row 0.
uint32_t stamp_of(const uint8_t* frame, HostLayout layout) {
    // The & ~1 keeps the cell width even, so with WIDTH 128 every cell starts on an even pixel,
    // which is the start of a YUY2 pair.
    const int cell = (WIDTH / 32) & ~1;
    uint32_t value = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // Each cell is sampled at its middle, away from its edges; with cell 4, bit 0 is read at x
        // = 2 and bit 31 at x = 126.
        const int luma = luma_at(frame, layout, bit * cell + cell / 2, 0);
        // Bits are shifted in most significant first, so cell 0 carries bit 31 of the frame
        // number. For frame 5, only the last two cells with a set bit (bits 2 and 0) read bright.
        value = value << 1 | (luma > 128 ? 1u : 0u);
    }
    return value;
}

class TestPatternTest : public ::testing::TestWithParam<HostLayout> {};

TEST_P(TestPatternTest, EveryFrameCarriesItsNumber) {
    // The third argument bounds the frame numbers: FramesOutsideTheClipAreNull shows that a count
    // of 10 accepts 9 and refuses 10. Here 4999 is therefore the last frame.
    TestPattern pattern(WIDTH, HEIGHT, 5000, 30000, 1001);
    // The list jumps backwards and repeats frame 1, so each stamp must come from the frame number
    // alone and not from the order of calls.
    for (const int frame : {0, 1, 2, 255, 4095, 4999, 77, 1}) {
        const uint8_t* pixels = pattern.frame(frame, GetParam());
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(stamp_of(pixels, GetParam()), static_cast<uint32_t>(frame));
    }
}

TEST_P(TestPatternTest, NeighbouringFramesDifferAndRepeatsAreEqual) {
    TestPattern pattern(WIDTH, HEIGHT, 10, 30000, 1001);
    // The size depends on the layout; for 128 x 72 in YUY2 it is 128 * 72 * 2 = 18432 bytes.
    const size_t size = static_cast<size_t>(WIDTH) * HEIGHT * bytes_per_pixel(GetParam());
    // Frame 3 is copied out because later calls may draw into the buffer that frame() returned.
    const std::vector<uint8_t> first(pattern.frame(3, GetParam()),
                                     pattern.frame(3, GetParam()) + size);
    // Frames 3 and 4 differ at least in their stamp, so a buffer left unchanged after the call
    // fails here.
    const uint8_t* next = pattern.frame(4, GetParam());
    EXPECT_NE(std::memcmp(first.data(), next, size), 0);
    // Drawing frame 3 again, after frame 4, must reproduce the saved bytes exactly.
    const uint8_t* again = pattern.frame(3, GetParam());
    EXPECT_EQ(std::memcmp(first.data(), again, size), 0);
}

// Each frame is drawn over the one before it; whatever came before, it is the
// frame a fresh pattern draws (numbers of other lengths, the square elsewhere).
TEST_P(TestPatternTest, AFrameIsTheSameWhateverWasDrawnBefore) {
    const size_t size = static_cast<size_t>(WIDTH) * HEIGHT * bytes_per_pixel(GetParam());
    // The count of 200000 admits the six-digit frame 123456 used below.
    TestPattern used(WIDTH, HEIGHT, 200000, 30000, 1001);
    // The sequence mixes stamps of different widths, backward jumps, the neighbours 1500 and 1501,
    // and a repeat of 7, each drawn over whatever the previous call left.
    for (const int frame : {123456, 7, 99999, 3, 1500, 1501, 7}) {
        // A new pattern for every frame gives a reference drawn onto an untouched buffer.
        TestPattern fresh(WIDTH, HEIGHT, 200000, 30000, 1001);
        const uint8_t* expected = fresh.frame(frame, GetParam());
        const uint8_t* drawn = used.frame(frame, GetParam());
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(std::memcmp(drawn, expected, size), 0) << "frame " << frame;
    }
}

// Valid frames are 0 through count - 1; -1 and 10 both return null.
TEST_P(TestPatternTest, FramesOutsideTheClipAreNull) {
    TestPattern pattern(WIDTH, HEIGHT, 10, 30000, 1001);
    EXPECT_EQ(pattern.frame(-1, GetParam()), nullptr);
    EXPECT_EQ(pattern.frame(10, GetParam()), nullptr);
    EXPECT_NE(pattern.frame(9, GetParam()), nullptr);
}

// The name generator turns each layout into a readable suffix in the test names, such as
// Layouts/TestPatternTest.EveryFrameCarriesItsNumber/YUY2.
INSTANTIATE_TEST_SUITE_P(Layouts, TestPatternTest,
                         ::testing::Values(HostLayout::RGB24, HostLayout::YUY2, HostLayout::YC48),
                         [](const ::testing::TestParamInfo<HostLayout>& info) {
                             return info.param == HostLayout::RGB24  ? std::string("RGB24")
                                    : info.param == HostLayout::YUY2 ? std::string("YUY2")
                                                                     : std::string("YC48");
                         });

// YUY2 is limited range: luma 0..4096 maps onto 16..235 (219 steps) and chroma -2048..2048 onto
// 16..240 around 128 (224 steps). Out-of-range input is clamped, for example 6000 * 219 / 4096 +
// 16 ≈ 337 becomes 255.
TEST(TestPatternConversions, LimitedRangeYuy2AndFullRangeRgb) {
    EXPECT_EQ(yc48_to_yuy2_luma(0), 16);
    EXPECT_EQ(yc48_to_yuy2_luma(4096), 235);
    EXPECT_EQ(yc48_to_yuy2_chroma(0), 128);
    EXPECT_EQ(yc48_to_yuy2_chroma(-2048), 16);
    EXPECT_EQ(yc48_to_yuy2_chroma(2048), 240);
    EXPECT_EQ(yc48_to_yuy2_luma(-300), 0);
    EXPECT_EQ(yc48_to_yuy2_luma(6000), 255);
    uint8_t r, g, b;
    // RGB is full range, so YC48 white gives 255 in every channel.
    yc48_to_rgb({4096, 0, 0}, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 255);
    yc48_to_rgb({0, 0, 0}, r, g, b);
    EXPECT_EQ(r + g + b, 0);
    // Pure red in BT.601: Y 0.299, Cb -0.1687, Cr 0.5.
    yc48_to_rgb({1225, -691, 2048}, r, g, b);
    EXPECT_NEAR(r, 255, 1);
    EXPECT_NEAR(g, 0, 1);
    EXPECT_NEAR(b, 0, 1);
}

TEST(TestPatternLayouts, AllThreeShowTheSamePicture) {
    TestPattern pattern(WIDTH, HEIGHT, 10, 30000, 1001);
    // Each layout is copied before the next one is requested, because a later frame() call may
    // reuse the buffer.
    const std::vector<uint8_t> yc48(pattern.frame(7, HostLayout::YC48),
                                    pattern.frame(7, HostLayout::YC48) + WIDTH * HEIGHT * 6);
    const std::vector<uint8_t> yuy2(pattern.frame(7, HostLayout::YUY2),
                                    pattern.frame(7, HostLayout::YUY2) + WIDTH * HEIGHT * 2);
    const uint8_t* rgb = pattern.frame(7, HostLayout::RGB24);
    // The test samples every fifth row and every third column, enough to cross the stamp row and
    // the rest of the picture.
    for (int row = 0; row < HEIGHT; row += 5) {
        for (int x = 0; x < WIDTH; x += 3) {
            Yc48Pixel pixel;
            std::memcpy(&pixel, yc48.data() + (static_cast<size_t>(row) * WIDTH + x) * 6, 6);
            // Only YUY2 luma is compared here; YUY2 chroma averages a pixel pair and is not a
            // per-pixel value.
            EXPECT_EQ(yuy2[(static_cast<size_t>(row) * WIDTH + x) * 2], yc48_to_yuy2_luma(pixel.y))
                << x << "," << row;
            uint8_t r, g, b;
            yc48_to_rgb(pixel, r, g, b);
            // RGB24 rows are stored bottom-up with bytes in B, G, R order, hence HEIGHT - 1 - row
            // and the reversed channel checks.
            const uint8_t* stored = rgb + (static_cast<size_t>(HEIGHT - 1 - row) * WIDTH + x) * 3;
            EXPECT_EQ(stored[0], b) << x << "," << row;
            EXPECT_EQ(stored[1], g) << x << "," << row;
            EXPECT_EQ(stored[2], r) << x << "," << row;
        }
    }
}

}  // namespace
