// YUV4MPEG2 clips of 10, 12 and 16 bits through the frame source: YC48 from
// the full precision (checked against the exact quotient, rounded), YUY2 and
// RGB24 derived from those YC48 pixels as the test pattern derives its own,
// for every chroma layout, from a file and from a pipe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tool/input/test_pattern.h"
#include "tool/input/y4m_source.h"
#include "scratch_files.h"

namespace host_test {

using namespace test_support;

namespace {

// Holds the raw samples of every frame, one vector per plane per frame, each a width-by-height
// array of chroma_width by chroma_height samples for u and v.
struct DeepClip {
    int width, height, depth;
    std::string chroma;  // "420", "422" or "444"
    int chroma_width, chroma_height;
    std::vector<std::vector<uint16_t>> y, u, v;  // per frame
};

// Chroma planes are halved, rounding up, horizontally for 4:2:0 and 4:2:2 and vertically for 4:2:0
// only. A 7 x 4 clip in 4:2:0 thus has 4 x 2 chroma planes.
DeepClip random_deep_clip(int width, int height, int depth, const std::string& chroma, int frames,
                          uint32_t seed) {
    DeepClip clip{width, height, depth, chroma, width, height, {}, {}, {}};
    if (chroma != "444") clip.chroma_width = (width + 1) / 2;
    if (chroma == "420") clip.chroma_height = (height + 1) / 2;
    std::mt19937 random(seed);
    const auto plane = [&](int w, int h) {
        std::vector<uint16_t> samples(static_cast<size_t>(w) * h);
        // Shifting the 32-bit mt19937 output right by 32 - depth keeps its top bits, so samples
        // fall in 0..2^depth - 1, for example 0..1023 at 10 bits.
        for (uint16_t& s : samples) s = static_cast<uint16_t>(random() >> (32 - depth));
        return samples;
    };
    for (int i = 0; i < frames; ++i) {
        clip.y.push_back(plane(width, height));
        clip.u.push_back(plane(clip.chroma_width, clip.chroma_height));
        clip.v.push_back(plane(clip.chroma_width, clip.chroma_height));
    }
    // The extremes of the depth once.
    clip.y[0][0] = 0;
    // The second sample of frame 0 takes the largest value of the depth, for example 65535 at 16
    // bits.
    clip.y[0][1] = static_cast<uint16_t>((1 << depth) - 1);
    return clip;
}

std::string encode_deep(const DeepClip& clip) {
    // The C tag names both layout and depth (such as C420p10), and XYSCSS repeats them in the
    // other spelling (420P10).
    std::string out = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" +
                      std::to_string(clip.height) + " F25:1 Ip C" + clip.chroma + "p" +
                      std::to_string(clip.depth) + " XYSCSS=" + clip.chroma + "P" +
                      std::to_string(clip.depth) + "\n";
    // Each sample is written as two bytes, low byte first.
    const auto put = [&](const std::vector<uint16_t>& plane) {
        for (const uint16_t s : plane) {
            out.push_back(static_cast<char>(s & 0xFF));
            out.push_back(static_cast<char>(s >> 8));
        }
    };
    for (size_t i = 0; i < clip.y.size(); ++i) {
        out += "FRAME\n";
        put(clip.y[i]);
        put(clip.u[i]);
        put(clip.v[i]);
    }
    return out;
}

// The exact quotient, rounded half away from zero, in floating point.
int16_t exact(int value, int offset, int range, int depth) {
    // Offsets and ranges are given at 8 bits and scaled by unit = 2^(depth - 8). At 10 bits, luma
    // 64 gives 0 and luma 940 gives (940 - 64) * 4096 / 876 = 4096.
    const double unit = std::ldexp(1.0, depth - 8);
    // std::lround rounds halves away from zero, so a chroma value just below 128 * unit lands on
    // the correct negative side.
    return static_cast<int16_t>(std::lround((value - offset * unit) * 4096.0 / (range * unit)));
}

// The file case goes through the path-based opener, while the pipe case hands a read stream to the
// stream opener with the label "pipe". The pipe case returns null without filling error if the
// pipe cannot be set up.
std::unique_ptr<FrameSource> open_deep(const std::string& bytes, bool pipe_it,
                                       const ScratchDirectory& scratch, std::string& error) {
    if (!pipe_it) {
        write_file(scratch / "deep.y4m", bytes);
        return open_y4m_source(scratch / "deep.y4m", error);
    }
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    // Small clips: the whole stream fits the pipe's buffer.
    if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return nullptr;
    // Closing the write end lets the reader see end of input after the last frame.
    close(ends[1]);
    return open_y4m_stream(fdopen(ends[0], "rb"), true, "pipe", error);
}

// Each case is parameterised by bit depth, chroma layout, and whether the bytes come through a
// pipe rather than a file.
class Y4mDeep : public testing::TestWithParam<std::tuple<int, std::string, bool>> {
  protected:
    ScratchDirectory scratch;
};

TEST_P(Y4mDeep, GivesYc48OfTheFullPrecisionAndDerivesTheOtherLayoutsFromIt) {
    const auto& [depth, chroma, pipe_it] = GetParam();
    // A 7 x 4 picture has an odd width, so the last column has no YUY2 partner and odd-width
    // chroma rounding is exercised.
    const DeepClip clip = random_deep_clip(7, 4, depth, chroma, 2, depth * 10 + chroma[1]);
    std::string error;
    auto source = open_deep(encode_deep(clip), pipe_it, scratch, error);
    ASSERT_NE(source, nullptr) << error;
    ASSERT_EQ(source->frame_count(), 2);
    // Frame 1 is read before frame 0, so a source that only moves forward fails.
    for (int frame : {1, 0}) {
        const uint8_t* yc48 = source->frame(frame, HostLayout::YC48);
        ASSERT_NE(yc48, nullptr);
        std::vector<Yc48Pixel> want(7 * 4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The chroma sample for pixel (x, y): 4:2:0 halves the row and the non-4:4:4
                // layouts halve the column. For x 5 and y 3 in 4:2:0 this is row 1, column 2,
                // index 1 * 4 + 2 = 6.
                const size_t c =
                    static_cast<size_t>(chroma == "420" ? y / 2 : y) * clip.chroma_width +
                    (chroma == "444" ? x : x / 2);
                const size_t at = static_cast<size_t>(y) * 7 + x;
                // Luma uses offset 16 over 219 steps and chroma offset 128 over 224, both at the
                // 8-bit scale that exact() multiplies up to the depth.
                want[at] = {exact(clip.y[frame][at], 16, 219, depth),
                            exact(clip.u[frame][c], 128, 224, depth),
                            exact(clip.v[frame][c], 128, 224, depth)};
                Yc48Pixel got;
                std::memcpy(&got, yc48 + 6 * at, 6);
                ASSERT_EQ(got.y, want[at].y) << "x " << x << " y " << y;
                ASSERT_EQ(got.cb, want[at].cb) << "x " << x << " y " << y;
                ASSERT_EQ(got.cr, want[at].cr) << "x " << x << " y " << y;
            }
        }
        const uint8_t* yuy2 = source->frame(frame, HostLayout::YUY2);
        const uint8_t* rgb = source->frame(frame, HostLayout::RGB24);
        ASSERT_TRUE(yuy2 && rgb);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 7; ++x) {
                const size_t at = static_cast<size_t>(y) * 7 + x;
                // Pixels are grouped in pairs from even x. For the lone column 6 of a 7-wide row,
                // right is clamped to pixel 6 itself, so the pair is that pixel with itself.
                const int pair = x & ~1;
                const Yc48Pixel& left = want[static_cast<size_t>(y) * 7 + pair];
                const Yc48Pixel& right = want[static_cast<size_t>(y) * 7 + std::min(pair + 1, 6)];
                EXPECT_EQ(yuy2[2 * at], yc48_to_yuy2_luma(want[at].y));
                // The even byte of a pair carries Cb and the odd byte Cr, each the integer mean of
                // the pair's YC48 values, which C++ division truncates toward zero.
                EXPECT_EQ(yuy2[2 * at + 1], x == pair
                                                ? yc48_to_yuy2_chroma((left.cb + right.cb) / 2)
                                                : yc48_to_yuy2_chroma((left.cr + right.cr) / 2));
                uint8_t r, g, b;
                yc48_to_rgb(want[at], r, g, b);
                // With height 4 the rows are stored bottom-up, so image row y sits at stored row 3
                // - y, in B, G, R order.
                const uint8_t* pixel = rgb + (static_cast<size_t>(3 - y) * 7 + x) * 3;
                EXPECT_EQ(pixel[0], b);
                EXPECT_EQ(pixel[1], g);
                EXPECT_EQ(pixel[2], r);
            }
        }
    }
}

// Three depths times three chroma layouts times two transports give eighteen cases.
INSTANTIATE_TEST_SUITE_P(
    DepthsLayoutsTransports, Y4mDeep,
    testing::Combine(testing::Values(10, 12, 16), testing::Values("420", "422", "444"),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<int, std::string, bool>>& info) {
        // Names come out as, for example, bits10_420_pipe.
        return "bits" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param) +
               (std::get<2>(info.param) ? "_pipe" : "_file");
    });

// Samples that differ only in their two low bits give different YC48 luma:
// nothing of the precision is dropped on the way.
TEST(Y4mDeepPrecision, TheTwoLowBitsOfATenBitSampleReachYc48) {
    ScratchDirectory scratch;
    // The picture is 8 x 2 at 10 bits in 4:4:4, one frame; the random luma is overwritten below.
    DeepClip clip = random_deep_clip(8, 2, 10, "444", 1, 5);
    for (int x = 0; x < 8; ++x) {
        // Row 0 repeats 512..515 and row 1 repeats 64..67, so neighbours within each group of four
        // differ by one 10-bit step.
        clip.y[0][static_cast<size_t>(x)] = static_cast<uint16_t>(512 + (x % 4));
        clip.y[0][static_cast<size_t>(8 + x)] = static_cast<uint16_t>(64 + (x % 4));
    }
    std::string error;
    auto source = open_deep(encode_deep(clip), false, scratch, error);
    ASSERT_NE(source, nullptr) << error;
    const uint8_t* yc48 = source->frame(0, HostLayout::YC48);
    ASSERT_NE(yc48, nullptr);
    for (int row = 0; row < 2; ++row) {
        // One 10-bit step is 4096 / 876 ≈ 4.7 YC48 units, so each x from 1 to 3 must rise above
        // its left neighbour; dropping the two low bits would make all four equal.
        for (int x = 1; x < 4; ++x) {
            int16_t before, here;
            std::memcpy(&before, yc48 + 6 * (row * 8 + x - 1), 2);
            std::memcpy(&here, yc48 + 6 * (row * 8 + x), 2);
            EXPECT_GT(here, before) << "row " << row << " x " << x;
        }
    }
    int16_t black;
    // Index 8 is row 1, x 0, which holds the value 64.
    std::memcpy(&black, yc48 + 6 * 8, 2);
    EXPECT_EQ(black, 0);  // 64 is black at 10 bits
}

}  // namespace
}  // namespace host_test
