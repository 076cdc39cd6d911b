// The input row kernels of `vesk serve --input`: every build against the
// scalar formulas the source used before it had kernels (division with
// rounding, yc48_to_rgb, the pair mean), on random rows of many widths read
// from unaligned places, with a guard after every output row. And the choice
// of build follows the processor-feature mask.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/cpu_features.h"
#include "tool/input/test_pattern.h"
#include "convert/y4m_input_rows.h"

namespace {

// Rounds n / d to the nearest integer, halves away from zero, by rounding the magnitude and
// putting the sign back: n = 5, d = 2 gives (5 + 1) / 2 = 3, and n = -5 gives -3.
int divide_rounded(int n, int d) {
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// The conversion of one 8-bit pixel into YC48 as the source has always done it.
Yc48Pixel old_yc48(int y, int u, int v) {
    // Luma 16 maps to 0 and 235 to 4096; chroma 16, 128 and 240 map to -2048, 0 and 2048. Codes
    // outside those ranges go past them: Y 255 gives 978944 / 219, rounded to 4470, which still
    // fits an int16.
    return {static_cast<int16_t>(divide_rounded((y - 16) * 4096, 219)),
            static_cast<int16_t>(divide_rounded((u - 128) * 4096, 224)),
            static_cast<int16_t>(divide_rounded((v - 128) * 4096, 224))};
}

// In the halved layout U and V hold (width + 1) / 2 samples, one per pixel pair; in the full
// layout they hold one per pixel.
struct Row {
    std::vector<uint8_t> y, u, v;
};

// The old per-pixel loops of the source, one row.
std::vector<uint8_t> old_row(const Row& row, size_t width, bool full, char layout) {
    std::vector<uint8_t> out;
    const auto at = [&](const std::vector<uint8_t>& plane, size_t x) {
        return full ? plane[x] : plane[x / 2];
    };
    for (size_t x = 0; x < width; ++x) {
        const Yc48Pixel pixel = old_yc48(row.y[x], at(row.u, x), at(row.v, x));
        if (layout == 'c') {
            // The six bytes are taken from the pixel as it lies in memory, so the expected row is
            // compared byte for byte with the kernel's raw output.
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&pixel);
            out.insert(out.end(), bytes, bytes + 6);
        } else if (layout == 'r') {
            uint8_t r, g, b;
            yc48_to_rgb(pixel, r, g, b);
            out.insert(out.end(), {b, g, r});
        } else {
            // In YUY2 each pair carries U on its even pixel and V on its odd one, both read at the
            // pair's first index; x = 5 gives pair 4 and reads V.
            const size_t pair = x & ~size_t{1};
            const std::vector<uint8_t>& plane = x == pair ? row.u : row.v;
            int chroma = at(plane, pair);
            // Full chroma is averaged over the pair with halves rounded up, so 10 and 13 give (10
            // + 13 + 1) / 2 = 12. The last pixel of an odd width has no partner and keeps its own
            // sample.
            if (full && pair + 1 < width) chroma = (plane[pair] + plane[pair + 1] + 1) / 2;
            out.insert(out.end(), {row.y[x], static_cast<uint8_t>(chroma)});
        }
    }
    return out;
}

struct KernelCase {
    const char* name;
    // Null when the processor cannot run that build; the tests then skip.
    const Y4mInputRows* rows;
};

void PrintTo(const KernelCase& c, std::ostream* out) {
    *out << c.name;
}

class Y4mInputRowsTest : public testing::TestWithParam<KernelCase> {};

TEST_P(Y4mInputRowsTest, MatchTheOldScalarConversionOnRandomRows) {
    if (GetParam().rows == nullptr) GTEST_SKIP() << "this processor does not run the build";
    const Y4mInputRows& rows = *GetParam().rows;
    // The seed is new on each run and goes into the trace, so a failing run can be repeated with
    // it.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    struct Kernel {
        Y4mInputRow row;
        bool full;
        char layout;  // 'y' YUY2, 'c' YC48, 'r' RGB24
        const char* name;
    };
    const Kernel kernels[] = {
        {rows.yuy2_from_halved, false, 'y', "yuy2_from_halved"},
        {rows.yuy2_from_full, true, 'y', "yuy2_from_full"},
        {rows.yc48_from_halved, false, 'c', "yc48_from_halved"},
        {rows.yc48_from_full, true, 'c', "yc48_from_full"},
        {rows.rgb_from_halved, false, 'r', "rgb_from_halved"},
        {rows.rgb_from_full, true, 'r', "rgb_from_full"},
    };
    // Widths on both sides of powers of two, a full 1920 row, and eight random widths from 1 to
    // 700.
    std::vector<size_t> widths = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129, 1920};
    for (int i = 0; i < 8; ++i) widths.push_back(1 + generator() % 700);
    for (const size_t width : widths) {
        for (const Kernel& kernel : kernels) {
            SCOPED_TRACE(std::string(kernel.name) + " width " + std::to_string(width));
            // Halved chroma rounds up, so width 7 has 4 samples and the last one serves pixel 6
            // alone.
            const size_t chroma = kernel.full ? width : (width + 1) / 2;
            // The offset is 0 to 31 bytes and is applied to every input plane and to the output
            // alike.
            const size_t offset = generator() % 32;  // rows anywhere, not only aligned
            const auto random_plane = [&](size_t size) {
                std::vector<uint8_t> plane(size + offset);
                for (uint8_t& byte : plane) byte = static_cast<uint8_t>(generator());
                return plane;
            };
            Row stored{random_plane(width), random_plane(chroma), random_plane(chroma)};
            // The extremes of every sample once in a while.
            if (width >= 4) {
                stored.y[offset] = 0;
                stored.y[offset + 1] = 255;
                stored.u[offset] = 0;
                stored.v[offset] = 255;
            }
            // These copies drop the leading offset bytes so that old_row indexes from zero, while
            // the kernel reads the same values through the offset pointers.
            const Row row{std::vector<uint8_t>(stored.y.begin() + offset, stored.y.end()),
                          std::vector<uint8_t>(stored.u.begin() + offset, stored.u.end()),
                          std::vector<uint8_t>(stored.v.begin() + offset, stored.v.end())};
            const std::vector<uint8_t> want = old_row(row, width, kernel.full, kernel.layout);
            // The output holds the expected row with the offset before it and 32 spare bytes
            // after, all set to 0xEE, so any stray write shows.
            std::vector<uint8_t> out(want.size() + offset + 32, 0xEE);
            kernel.row(stored.y.data() + offset, stored.u.data() + offset, stored.v.data() + offset,
                       width, out.data() + offset);
            ASSERT_EQ(
                std::vector<uint8_t>(out.begin() + offset, out.begin() + offset + want.size()),
                want);
            for (size_t i = 0; i < offset; ++i) ASSERT_EQ(out[i], 0xEE) << "written before the row";
            for (size_t i = offset + want.size(); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << "written past the row";
        }
    }
}

// Every 8-bit pixel value through the RGB kernels: the rounding that replaces
// lround must agree also where a value lies near a half.
TEST_P(Y4mInputRowsTest, RgbMatchesForEveryLumaAndChromaPair) {
    if (GetParam().rows == nullptr) GTEST_SKIP() << "this processor does not run the build";
    const Y4mInputRows& rows = *GetParam().rows;
    // 256 pixels, so U steps through every value across the row while V runs down from 255.
    constexpr size_t WIDTH = 256;
    std::vector<uint8_t> y(WIDTH), u(WIDTH), v(WIDTH), out(3 * WIDTH);
    for (int first = 0; first < 256; ++first) {
        for (size_t x = 0; x < WIDTH; ++x) {
            y[x] = static_cast<uint8_t>(first);
            u[x] = static_cast<uint8_t>(x);
            v[x] = static_cast<uint8_t>(255 - x);
        }
        // Luma fixed, the chroma pairs across the row; then the roles turned.
        for (int turn = 0; turn < 2; ++turn) {
            // The second turn swaps the luma and U planes: luma then runs across the row while the
            // fixed value sits in U. Over both turns every pair of luma and U values is checked
            // twice, with V tied to the column. The swap after the check puts the planes back.
            if (turn == 1) std::swap(y, u);
            rows.rgb_from_full(y.data(), u.data(), v.data(), WIDTH, out.data());
            for (size_t x = 0; x < WIDTH; ++x) {
                uint8_t r, g, b;
                yc48_to_rgb(old_yc48(y[x], u[x], v[x]), r, g, b);
                // The expected output order is B, G, R for each pixel.
                ASSERT_EQ(out[3 * x], b) << int(y[x]) << " " << int(u[x]) << " " << int(v[x]);
                ASSERT_EQ(out[3 * x + 1], g) << int(y[x]) << " " << int(u[x]) << " " << int(v[x]);
                ASSERT_EQ(out[3 * x + 2], r) << int(y[x]) << " " << int(u[x]) << " " << int(v[x]);
            }
            if (turn == 1) std::swap(y, u);
        }
    }
}

// The sse2 and avx2 entries are pointers that can be null; "chosen" is whichever build
// y4m_input_rows() picks under the current mask. The lambda turns each name into the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(Builds, Y4mInputRowsTest,
                         testing::Values(KernelCase{"plain", &plain_y4m_input_rows()},
                                         KernelCase{"sse2", sse2_y4m_input_rows()},
                                         KernelCase{"avx2", avx2_y4m_input_rows()},
                                         KernelCase{"chosen", &y4m_input_rows()}),
                         [](const testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

// Restores the mask whatever a test does.
class MaskedFeatures : public testing::Test {
  protected:
    // Resets the mask even after a failed assertion, so later tests see every feature again.
    void TearDown() override { set_cpu_feature_mask(CPU_ALL); }
};

TEST_F(MaskedFeatures, TheMaskChoosesThePlainerBuild) {
    // The mask only hides features, so each choice that needs a feature is checked only when the
    // processor has it.
    const uint32_t detected = cpu_features_detected();
    // With no features the accelerated builds report null and the chosen build is the plain one.
    set_cpu_feature_mask(0);
    EXPECT_EQ(&y4m_input_rows(), &plain_y4m_input_rows());
    EXPECT_EQ(sse2_y4m_input_rows(), nullptr);
    EXPECT_EQ(avx2_y4m_input_rows(), nullptr);
    // SSE2 alone hides AVX2 even on a processor that has it.
    set_cpu_feature_mask(CPU_SSE2);
    EXPECT_EQ(avx2_y4m_input_rows(), nullptr);
    if ((detected & CPU_SSE2) != 0) {
        EXPECT_EQ(&y4m_input_rows(), sse2_y4m_input_rows());
    }
    set_cpu_feature_mask(CPU_ALL);
    if ((detected & CPU_AVX2) != 0) {
        EXPECT_EQ(&y4m_input_rows(), avx2_y4m_input_rows());
    }
}

}  // namespace
