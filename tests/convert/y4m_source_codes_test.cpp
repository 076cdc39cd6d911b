// The 16-bit codes `vesk read --format yc48` writes for the YC48 the editor
// makes of a source of 8, 10 or 12 bits, against the ways encoders reduce 16
// bits to their own depth: dropping the low bits (x265), rounding them (x264)
// and adding an ordered dither below one code before dropping them (ffmpeg's
// swscale for limited-range input). Every code of every such depth must come
// back, and the codes of values from no such source must keep YC48's order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/y4m_input_rows.h"
#include "convert/y4m_rows.h"
#include "tool/input/y4m_deep_conversion.h"

namespace {

// The YC48 value the editor makes of `code`, a sample of `depth` bits.
int16_t yc48_of(int code, int depth, bool luma) {
    if (depth == 8) return luma ? yc48_luma_from_8bit(code) : yc48_chroma_from_8bit(code);
    const Yc48Pixel pixel = yc48_from_deep(code, code, code, depth);
    return luma ? pixel.y : pixel.cb;
}

// `values` through a YC48 kernel of the plain build: the luma codes of the
// values as Y, the chroma codes as Cb (and Cr).
struct Mapped {
    std::vector<uint16_t> luma, chroma;
};
Mapped mapped(void (*kernel)(const uint8_t*, size_t, uint8_t*, uint8_t*, uint8_t*),
              const std::vector<int16_t>& luma, const std::vector<int16_t>& chroma) {
    const size_t width = luma.size();
    std::vector<int16_t> row(3 * width);
    for (size_t x = 0; x < width; ++x) {
        row[3 * x] = luma[x];
        row[3 * x + 1] = row[3 * x + 2] = chroma[x];
    }
    std::vector<uint16_t> out(3 * width);
    kernel(reinterpret_cast<const uint8_t*>(row.data()), width,
           reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<uint8_t*>(&out[width]),
           reinterpret_cast<uint8_t*>(&out[2 * width]));
    Mapped result;
    result.luma.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(width));
    result.chroma.assign(out.begin() + static_cast<ptrdiff_t>(width),
                         out.begin() + static_cast<ptrdiff_t>(2 * width));
    return result;
}

// x265: the low bits dropped.
int truncated(int sample, int from, int to) {
    return sample >> (from - to);
}
// x264 without dither: rounded, held at the top.
int rounded(int sample, int from, int to) {
    const int shift = from - to;
    return std::min((sample + (1 << (shift - 1))) >> shift, (1 << to) - 1);
}
// swscale with its ordered dither, limited range: each offset of one code's
// span may be added before the shift, depending on where the pixel lies.
bool dithered_back(int sample, int from, int to, int expected) {
    const int shift = from - to;
    for (int offset = 0; offset < (1 << shift); ++offset) {
        const int value = (sample + offset) >> shift;
        if (value - (value >> to) != expected) return false;
    }
    return true;
}

struct SourceCase {
    int depth;        // of the source
    int output_bits;  // of the samples read writes: 16 (its own codes) or 10 (--depth 10)
};

class SourceCodes : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceCodes, ComeBackFromEveryEncodersReduction) {
    const auto [depth, output_bits] = GetParam();
    const int codes = 1 << depth;
    std::vector<int16_t> luma(static_cast<size_t>(codes)), chroma(static_cast<size_t>(codes));
    for (int code = 0; code < codes; ++code) {
        luma[static_cast<size_t>(code)] = yc48_of(code, depth, true);
        chroma[static_cast<size_t>(code)] = yc48_of(code, depth, false);
    }
    const Y4mRowKernels& kernels = plain_y4m_rows();
    const Mapped out =
        mapped(output_bits == 16 ? kernels.widen_yc48 : kernels.yc48_to_10bit, luma, chroma);
    int wrong[2][3] = {};
    for (int code = 0; code < codes; ++code) {
        for (int plane = 0; plane < 2; ++plane) {
            const int sample = (plane == 0 ? out.luma : out.chroma)[static_cast<size_t>(code)];
            // The source's code in the output's bits, as a deeper source would have it.
            ASSERT_EQ(sample, code << (output_bits - depth))
                << "code " << code << (plane == 0 ? " luma" : " chroma");
            for (int encoder_depth = depth; encoder_depth < output_bits; ++encoder_depth) {
                const int expected = code << (encoder_depth - depth);
                wrong[plane][0] += truncated(sample, output_bits, encoder_depth) != expected;
                wrong[plane][1] += rounded(sample, output_bits, encoder_depth) != expected;
                wrong[plane][2] +=
                    !dithered_back(sample, output_bits, encoder_depth, expected) ? 1 : 0;
            }
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        EXPECT_EQ(wrong[plane][0], 0) << "dropping the low bits, plane " << plane;
        EXPECT_EQ(wrong[plane][1], 0) << "rounding, plane " << plane;
        EXPECT_EQ(wrong[plane][2], 0) << "ordered dither, plane " << plane;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, SourceCodes,
                         testing::Values(SourceCase{8, 16}, SourceCase{10, 16}, SourceCase{12, 16},
                                         SourceCase{8, 10}, SourceCase{10, 10}),
                         [](const testing::TestParamInfo<SourceCase>& info) {
                             return "source" + std::to_string(info.param.depth) + "_written" +
                                    std::to_string(info.param.output_bits);
                         });

// Values no source of 12 bits or fewer gives (a 16-bit source, the editor's
// own filters) keep a code each, in YC48's order: the 16-bit output holds
// YC48's whole precision.
TEST(SourceCodes, EveryYc48ValueInRangeHasACodeOfItsOwnInOrder) {
    std::vector<int16_t> luma, chroma;
    // Luma from below black to above white, as far as 16 bits reach.
    for (int value = -299; value <= 4484; ++value) luma.push_back(static_cast<int16_t>(value));
    for (int value = -2340; value <= 2340; ++value) chroma.push_back(static_cast<int16_t>(value));
    chroma.resize(luma.size(), 2340);
    const Mapped out = mapped(plain_y4m_rows().widen_yc48, luma, chroma);
    for (size_t x = 1; x < luma.size(); ++x)
        ASSERT_LT(out.luma[x - 1], out.luma[x]) << "luma " << luma[x];
    for (size_t x = 1; x < 4681; ++x)
        ASSERT_LT(out.chroma[x - 1], out.chroma[x]) << "chroma " << chroma[x];
    // The ends of the limited range where they always were.
    EXPECT_EQ(out.luma[299], 4096);
    EXPECT_EQ(out.luma[299 + 4096], 60160);
    EXPECT_EQ(out.chroma[2340 - 2048], 4096);
    EXPECT_EQ(out.chroma[2340 + 2048], 61440);
}

}  // namespace
