// The YUV4MPEG2 mapping kernels of every build against the mappings written
// out pixel by pixel, on random rows of several widths (odd ones too, for the
// vector loops' tails), with a byte after each row that must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/y4m_rows.h"

namespace {

int64_t reference_yc48(int16_t value, bool luma) {
    const int64_t mapped =
        luma ? ((int64_t{value} * 56064) >> 12) + 4096 : int64_t{value} * 14 + 32768;
    return std::clamp<int64_t>(mapped, 0, 65535);
}

uint8_t reference_rgb(int b, int g, int r, int plane) {
    const int value = plane == 0   ? ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16
                      : plane == 1 ? ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128
                                   : ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

uint8_t reference_rgb709(int b, int g, int r, int plane) {
    const int value = plane == 0   ? ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16
                      : plane == 1 ? ((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128
                                   : ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// Each kernel of the table has its check in the test below: a kernel added
// to Y4mRowKernels without one fails to compile here.
static_assert(sizeof(Y4mRowKernels) == 4 * sizeof(Y4mRowKernels::split_yuy2),
              "a new row kernel needs its comparison with its scalar mapping below");

struct KernelCase {
    const char* name;
    const Y4mRowKernels* kernels;
};

void PrintTo(const KernelCase& c, std::ostream* out) {
    *out << c.name;
}

class Y4mRowKernelTest : public testing::TestWithParam<KernelCase> {};

TEST_P(Y4mRowKernelTest, MatchTheScalarMappingsOnRandomRows) {
    if (GetParam().kernels == nullptr) GTEST_SKIP() << "this processor does not run the build";
    const Y4mRowKernels& kernels = *GetParam().kernels;
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    for (size_t width :
         {size_t{1}, size_t{2}, size_t{7}, size_t{16}, size_t{33}, size_t{130}, size_t{1920}}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<uint8_t> row(width * 6 + 64);
        for (uint8_t& byte : row) byte = static_cast<uint8_t>(generator());
        // Some extremes among the random values.
        if (width >= 2) {
            const int16_t extremes[6] = {INT16_MIN, INT16_MAX, -1, 4096, -2048, 2048};
            std::memcpy(row.data(), extremes, sizeof extremes);
        }

        std::vector<uint8_t> out(width * 6 + 16, 0xEE);
        kernels.widen_yc48(row.data(), width, out.data(), out.data() + 2 * width,
                           out.data() + 4 * width);
        for (size_t x = 0; x < width; ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                int16_t value;
                std::memcpy(&value, row.data() + 6 * x + 2 * plane, 2);
                uint16_t got;
                std::memcpy(&got, out.data() + 2 * (plane * width + x), 2);
                ASSERT_EQ(got, reference_yc48(value, plane == 0))
                    << "yc48 x " << x << " plane " << plane;
            }
        }
        EXPECT_EQ(out[6 * width], 0xEE) << "written past the rows";

        std::fill(out.begin(), out.end(), 0xEE);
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

INSTANTIATE_TEST_SUITE_P(
    Builds, Y4mRowKernelTest,
    testing::Values(KernelCase{"plain", &plain_y4m_rows()}, KernelCase{"sse41", sse41_y4m_rows()},
                    KernelCase{"avx2", avx2_y4m_rows()}, KernelCase{"chosen", &y4m_rows()}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

}  // namespace
