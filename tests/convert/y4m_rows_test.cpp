// The YUV4MPEG2 mapping kernels of every build against the mappings written
// out pixel by pixel, on random rows of several widths (odd ones too, for the
// vector loops' tails), with a byte after each row that must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "convert/y4m_rows.h"

namespace {

// n / d rounded to the nearest, halves upward; d > 0.
int64_t nearest(int64_t n, int64_t d) {
    // Computes floor((2n + d) / 2d), with the negative branch turning C++ truncation into a floor.
    // For d = 2, n = 5 gives 12 / 4 = 3, and n = -5 gives -((8 + 3) / 4) = -2, so -2.5 goes up to
    // -2.
    const int64_t twice = 2 * n + d;
    return twice >= 0 ? twice / (2 * d) : -((-twice + 2 * d - 1) / (2 * d));
}

// The limited-range code of `depth` bits nearest a YC48 value, unclamped.
int64_t nearest_code(int16_t value, bool luma, int depth) {
    // scale = 2^(depth - 8) widens the 8-bit offsets and ranges. At depth 10, luma 4096 gives 219
    // * 4 + 64 = 940 and chroma 2048 gives 448 + 512 = 960.
    const int64_t scale = int64_t{1} << (depth - 8);
    return luma ? nearest(int64_t{value} * 219 * scale, 4096) + 16 * scale
                : nearest(int64_t{value} * 224 * scale, 4096) + 128 * scale;
}

int64_t reference_rounded(int16_t value, bool luma, int depth) {
    // Clamps to the codes of the depth, 0 to 65535 at 16 bits, so the extreme int16 inputs land on
    // the ends.
    return std::clamp<int64_t>(nearest_code(value, luma, depth), 0, (1 << depth) - 1);
}

// The YC48 value the editor makes of a 12-bit code: the nearest, halves away
// from zero (no code lies half way).
int64_t yc48_of_code12(int64_t code, bool luma) {
    // The 12-bit offsets and ranges are the 8-bit ones times 16 (16 * 16 = 256, 219 * 16 = 3504),
    // and the sign branch rounds halves away from zero.
    const int64_t offset = luma ? 256 : 2048, range = luma ? 3504 : 3584;
    const int64_t n = (code - offset) * 4096;
    return n >= 0 ? (n + range / 2) / range : -((-n + range / 2) / range);
}

// A value some 12-bit code turns into: that code with four zero bits;
// any other: the nearest 16-bit code.
int64_t reference_source_code(int16_t value, bool luma) {
    // Tries the rounded code and its two neighbours and keeps the first that maps back exactly.
    // Luma 0 rounds to code 256, and code 255 maps back to -1 while 256 maps to 0, so the result
    // is 256 * 16 = 4096.
    const int64_t code12 = nearest_code(value, luma, 12);
    for (int64_t code = code12 - 1; code <= code12 + 1; ++code) {
        if (yc48_of_code12(code, luma) == value) return std::clamp<int64_t>(code * 16, 0, 65535);
    }
    // No 12-bit code reproduces the value, so the plain nearest 16-bit code is used.
    return reference_rounded(value, luma, 16);
}

// Plane 0 is luma and planes 1 and 2 are Cb and Cr, built from 8-bit weights with 128 added before
// the shift for rounding. White gives luma (220 * 255 + 128) >> 8 = 219, plus 16 = 235, and 128 on
// both chroma planes because their weights sum to zero.
uint8_t reference_rgb(int b, int g, int r, int plane) {
    const int value = plane == 0   ? ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16
                      : plane == 1 ? ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128
                                   : ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Same form with other weights; these also sum to 220 for luma and to zero for each chroma plane,
// so white still gives 235, 128, 128.
uint8_t reference_rgb709(int b, int g, int r, int plane) {
    const int value = plane == 0   ? ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16
                      : plane == 1 ? ((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128
                                   : ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Each kernel of the table has its check in the test below: a kernel added
// to Y4mRowKernels without one fails to compile here.
static_assert(sizeof(Y4mRowKernels) == 11 * sizeof(Y4mRowKernels::split_yuy2),
              "a new row kernel needs its comparison with its scalar mapping below");

struct KernelCase {
    const char* name;
    // Null when the processor cannot run that build, in which case each test skips.
    const Y4mRowKernels* kernels;
};

// Lets gtest print the build name for a parameter instead of its raw bytes.
void PrintTo(const KernelCase& c, std::ostream* out) {
    *out << c.name;
}

class Y4mRowKernelTest : public testing::TestWithParam<KernelCase> {};

TEST_P(Y4mRowKernelTest, MatchTheScalarMappingsOnRandomRows) {
    if (GetParam().kernels == nullptr) GTEST_SKIP() << "this processor does not run the build";
    const Y4mRowKernels& kernels = *GetParam().kernels;
    // The seed goes into the trace so a failing run can be replayed with it.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    for (size_t width :
         {size_t{1}, size_t{2}, size_t{7}, size_t{16}, size_t{33}, size_t{130}, size_t{1920}}) {
        SCOPED_TRACE("width " + std::to_string(width));
        // YC48 kernels take six bytes per pixel; the RGB and YUY2 kernels read three or two bytes
        // per pixel from the start of the same random row.
        std::vector<uint8_t> row(width * 6 + 64);
        for (uint8_t& byte : row) byte = static_cast<uint8_t>(generator());
        // Some extremes among the random values.
        if (width >= 2) {
            // These are the first two pixels' YC48 samples: Y, U, V of INT16_MIN, INT16_MAX, -1,
            // then 4096, -2048, 2048. The byte-wise kernels read these same bytes as well.
            const int16_t extremes[6] = {INT16_MIN, INT16_MAX, -1, 4096, -2048, 2048};
            std::memcpy(row.data(), extremes, sizeof extremes);
        }

        std::vector<uint8_t> out(width * 6 + 16, 0xEE);
        // Depth 0 marks widen_yc48, which is checked against the source-code rule rather than
        // plain rounding.
        const auto reference_of = [](int depth) {
            return [depth](int16_t value, bool luma) {
                return depth == 0 ? reference_source_code(value, luma)
                                  : reference_rounded(value, luma, depth);
            };
        };
        for (const auto& [name, kernel, depth] :
             {std::tuple{"yc48", kernels.widen_yc48, 0},
              std::tuple{"yc48 10-bit", kernels.yc48_to_10bit, 10},
              std::tuple{"yc48 12-bit", kernels.yc48_to_12bit, 12},
              std::tuple{"yc48 16-bit", kernels.yc48_to_16bit, 16}}) {
            std::fill(out.begin(), out.end(), 0xEE);
            // Three 16-bit planes of width samples each, at byte offsets 0, 2 * width and 4 *
            // width, so the guard byte sits at 6 * width.
            kernel(row.data(), width, out.data(), out.data() + 2 * width, out.data() + 4 * width);
            const auto reference = reference_of(depth);
            for (size_t x = 0; x < width; ++x) {
                for (int plane = 0; plane < 3; ++plane) {
                    int16_t value;
                    // memcpy reads the samples from any byte position without needing aligned
                    // addresses.
                    std::memcpy(&value, row.data() + 6 * x + 2 * plane, 2);
                    uint16_t got;
                    std::memcpy(&got, out.data() + 2 * (plane * width + x), 2);
                    ASSERT_EQ(got, reference(value, plane == 0))
                        << name << " x " << x << " plane " << plane << " value " << value;
                }
            }
            EXPECT_EQ(out[6 * width], 0xEE) << name << " written past the rows";
        }

        // 4:2:2: every pixel's Y, the even pixels' Cb and Cr, nothing more.
        const size_t halved = (width + 1) / 2;
        for (const auto& [name, kernel, depth] :
             {std::tuple{"yc48 4:2:2", kernels.widen_yc48_422, 0},
              std::tuple{"yc48 4:2:2 10-bit", kernels.yc48_to_10bit_422, 10},
              std::tuple{"yc48 4:2:2 12-bit", kernels.yc48_to_12bit_422, 12},
              std::tuple{"yc48 4:2:2 16-bit", kernels.yc48_to_16bit_422, 16}}) {
            std::fill(out.begin(), out.end(), 0xEE);
            // Luma takes width samples and each chroma plane (width + 1) / 2. For width 7, U
            // starts at byte 14, V at byte 22, and the guard sits at byte 30.
            uint8_t* const planes[3] = {out.data(), out.data() + 2 * width,
                                        out.data() + 2 * width + 2 * halved};
            kernel(row.data(), width, planes[0], planes[1], planes[2]);
            const auto reference = reference_of(depth);
            for (int plane = 0; plane < 3; ++plane) {
                const size_t samples = plane == 0 ? width : halved;
                for (size_t i = 0; i < samples; ++i) {
                    // Chroma sample i comes from pixel 2i; the odd pixels' chroma is dropped, not
                    // averaged.
                    const size_t x = plane == 0 ? i : 2 * i;
                    int16_t value;
                    std::memcpy(&value, row.data() + 6 * x + 2 * plane, 2);
                    uint16_t got;
                    std::memcpy(&got, planes[plane] + 2 * i, 2);
                    ASSERT_EQ(got, reference(value, plane == 0))
                        << name << " x " << x << " plane " << plane << " value " << value;
                }
            }
            EXPECT_EQ(out[2 * width + 4 * halved], 0xEE) << name << " written past the rows";
        }

        std::fill(out.begin(), out.end(), 0xEE);
        // Writes 8-bit planes of width bytes each. The input is read as three bytes per pixel in
        // the order the reference receives them as b, g, r.
        kernels.rgb_to_444(row.data(), width, out.data(), out.data() + width,
                           out.data() + 2 * width);
        for (size_t x = 0; x < width; ++x)
            for (int plane = 0; plane < 3; ++plane)
                ASSERT_EQ(out[plane * width + x],
                          reference_rgb(row[3 * x], row[3 * x + 1], row[3 * x + 2], plane))
                    << "rgb x " << x << " plane " << plane;
        EXPECT_EQ(out[3 * width], 0xEE) << "written past the rows";

        std::fill(out.begin(), out.end(), 0xEE);
        kernels.rgb709_to_444(row.data(), width, out.data(), out.data() + width,
                              out.data() + 2 * width);
        for (size_t x = 0; x < width; ++x)
            for (int plane = 0; plane < 3; ++plane)
                ASSERT_EQ(out[plane * width + x],
                          reference_rgb709(row[3 * x], row[3 * x + 1], row[3 * x + 2], plane))
                    << "rgb709 x " << x << " plane " << plane;
        EXPECT_EQ(out[3 * width], 0xEE) << "written past the rows";

        // Only whole pairs are split, so width 7 passes 6 pixels. Each four-byte group Y0, U, Y1,
        // V sends both lumas to the first plane and U and V to planes of even / 2 bytes after it,
        // which puts the guard at 2 * even.
        const size_t even = width & ~size_t{1};
        std::fill(out.begin(), out.end(), 0xEE);
        kernels.split_yuy2(row.data(), even, out.data(), out.data() + even,
                           out.data() + even + even / 2);
        for (size_t j = 0; j < even / 2; ++j) {
            ASSERT_EQ(out[2 * j], row[4 * j]);
            ASSERT_EQ(out[2 * j + 1], row[4 * j + 2]);
            ASSERT_EQ(out[even + j], row[4 * j + 1]);
            ASSERT_EQ(out[even + even / 2 + j], row[4 * j + 3]);
        }
        EXPECT_EQ(out[2 * even], 0xEE) << "written past the rows";
    }
}

// Every int16 value in each place of a pixel, through each YC48 kernel of the
// build: the random rows above meet only a few of the values near the ends
// of the range, where the clamps and the choice of source codes turn.
TEST_P(Y4mRowKernelTest, MapEveryYc48ValueAsTheScalarMappings) {
    if (GetParam().kernels == nullptr) GTEST_SKIP() << "this processor does not run the build";
    const Y4mRowKernels& kernels = *GetParam().kernels;
    // 65536 pixels, so every 16-bit pattern appears. Luma and V take x as an int16, and U takes x
    // + 1000, which wraps and so covers every value too.
    constexpr size_t WIDTH = 65536;
    std::vector<int16_t> row(3 * WIDTH);
    for (size_t x = 0; x < WIDTH; ++x) {
        const int16_t value = static_cast<int16_t>(static_cast<uint16_t>(x));
        row[3 * x] = value;
        row[3 * x + 1] = static_cast<int16_t>(static_cast<uint16_t>(x + 1000));
        row[3 * x + 2] = value;
    }
    // Samples are uint16, so the planes start at WIDTH and 2 * WIDTH samples, and the kernel
    // receives them as byte pointers.
    std::vector<uint16_t> out(3 * WIDTH);
    for (const auto& [name, kernel, depth] :
         {std::tuple{"yc48", kernels.widen_yc48, 0},
          std::tuple{"yc48 10-bit", kernels.yc48_to_10bit, 10},
          std::tuple{"yc48 12-bit", kernels.yc48_to_12bit, 12},
          std::tuple{"yc48 16-bit", kernels.yc48_to_16bit, 16}}) {
        kernel(reinterpret_cast<const uint8_t*>(row.data()), WIDTH,
               reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<uint8_t*>(&out[WIDTH]),
               reinterpret_cast<uint8_t*>(&out[2 * WIDTH]));
        for (size_t x = 0; x < WIDTH; ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                const int16_t value = row[3 * x + static_cast<size_t>(plane)];
                // Same references as in the random-row test, with depth 0 again selecting the
                // source-code rule.
                const int64_t expected = depth == 0 ? reference_source_code(value, plane == 0)
                                                    : reference_rounded(value, plane == 0, depth);
                ASSERT_EQ(out[static_cast<size_t>(plane) * WIDTH + x], expected)
                    << name << " plane " << plane << " value " << value;
            }
        }
    }
}

// The sse41 and avx2 builds can be null, and their tests then skip; "chosen" is the build that
// y4m_rows() returns.
INSTANTIATE_TEST_SUITE_P(
    Builds, Y4mRowKernelTest,
    testing::Values(KernelCase{"plain", &plain_y4m_rows()}, KernelCase{"sse41", sse41_y4m_rows()},
                    KernelCase{"avx2", avx2_y4m_rows()}, KernelCase{"chosen", &y4m_rows()}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

}  // namespace
