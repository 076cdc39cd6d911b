// The YUV4MPEG2 mapping of `vesk read`, one small frame per format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tool/output/y4m_writer.h"

namespace {

ClipInfo clip(int32_t width, int32_t height, int32_t pitch, uint32_t frame_bytes) {
    ClipInfo info;
    info.width = width;
    info.height = height;
    info.pitch = pitch;
    info.frame_count = 1;
    info.rate = 25;
    info.scale = 1;
    info.frame_bytes = frame_bytes;
    return info;
}

TEST(Y4mWriter, Yuy2SplitsIntoPlanar422AndSkipsThePadding) {
    // 4 x 2, pitch 10 (2 bytes of padding a row).
    const uint8_t frame[20] = {1,  2,  3,  4,  5,  6,  7,  8,  99, 99,
                               11, 12, 13, 14, 15, 16, 17, 18, 99, 99};
    const Y4mWriter writer(FORMAT_YUY2, clip(4, 2, 10, 20));
    EXPECT_EQ(writer.stream_header(), "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n");
    ASSERT_EQ(writer.frame_size(), 16u);
    uint8_t out[16];
    writer.convert(frame, out);
    const uint8_t expected[16] = {1, 3, 5, 7, 11, 13, 15, 17, 2, 6, 12, 16, 4, 8, 14, 18};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

// --depth: the nearest codes of 10, 12 or 16 bits, the stream tagged with
// that depth; without it the values a 10-bit source gives are its codes x 64.
TEST(Y4mWriter, Yc48DepthsWriteTheNearestCodesOfThatDepth) {
    // Y black, white, the YC48 value of the 10-bit code 65 (5) and a value no
    // code of 12 bits or fewer gives (3); Cb and Cr at their ends, zero, the
    // values of 12-bit codes (5, -5) and two that no such code gives (4, -4).
    const int16_t pixels[4][3] = {{0, -2048, 2048}, {4096, 0, 0}, {5, 5, -5}, {3, 4, -4}};
    const struct {
        SampleDepth depth;
        const char* tag;
        uint16_t expected[12];  // Y of the four pixels, then Cb, then Cr
    } cases[] = {
        // Codes of a 12-bit source x 16 (65 x 64 = 4160, 2052 x 16 = 32832,
        // 2044 x 16 = 32704), the rest as the nearest 16-bit codes.
        {SampleDepth::SourceCodes,
         "C444p16",
         {4096, 60160, 4160, 4137, 4096, 32768, 32832, 32824, 61440, 32768, 32704, 32712}},
        {SampleDepth::Bits10, "C444p10", {64, 940, 65, 65, 64, 512, 513, 513, 960, 512, 511, 511}},
        {SampleDepth::Bits12,
         "C444p12",
         {256, 3760, 260, 259, 256, 2048, 2052, 2052, 3840, 2048, 2044, 2045}},
        {SampleDepth::Bits16,
         "C444p16",
         {4096, 60160, 4164, 4137, 4096, 32768, 32838, 32824, 61440, 32768, 32698, 32712}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        Y4mTags tags;
        tags.depth = c.depth;
        const Y4mWriter writer(FORMAT_YC48, clip(4, 1, 24, 24), tags);
        EXPECT_EQ(writer.stream_header(),
                  std::string("YUV4MPEG2 W4 H1 F25:1 Ip A1:1 ") + c.tag + " XCOLORRANGE=LIMITED\n");
        ASSERT_EQ(writer.frame_size(), 24u);
        uint16_t out[12];
        writer.convert(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<uint8_t*>(out));
        for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
    }
}

// --chroma 422: every pixel's Y and the even pixels' Cb and Cr of what the
// 4:4:4 mapping at the same depth writes, an odd width keeping its last
// pixel's chroma; rows converted in two parts land where the whole frame's do.
TEST(Y4mWriter, Yc48As422KeepsTheEvenPixelsChromaOfThe444Mapping) {
    constexpr int32_t WIDTH = 5, HEIGHT = 3, PITCH = WIDTH * 6 + 4;
    constexpr size_t HALVED = (WIDTH + 1) / 2, PLANE = WIDTH * HEIGHT;
    std::mt19937 generator(422);
    std::vector<uint8_t> frame(PITCH * HEIGHT);
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(generator());
    const struct {
        SampleDepth depth;
        const char* tag;
    } cases[] = {{SampleDepth::SourceCodes, "C422p16"},
                 {SampleDepth::Bits10, "C422p10"},
                 {SampleDepth::Bits12, "C422p12"},
                 {SampleDepth::Bits16, "C422p16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        Y4mTags tags;
        tags.depth = c.depth;
        const Y4mWriter full(FORMAT_YC48, clip(WIDTH, HEIGHT, PITCH, PITCH * HEIGHT), tags);
        tags.chroma = ChromaSampling::C422;
        const Y4mWriter halved(FORMAT_YC48, clip(WIDTH, HEIGHT, PITCH, PITCH * HEIGHT), tags);
        EXPECT_EQ(halved.stream_header(),
                  std::string("YUV4MPEG2 W5 H3 F25:1 Ip A1:1 ") + c.tag + " XCOLORRANGE=LIMITED\n");
        ASSERT_EQ(halved.frame_size(), (PLANE + 2 * HALVED * HEIGHT) * 2);
        std::vector<uint16_t> all(PLANE * 3), kept(halved.frame_size() / 2 + 1, 0xEEEE);
        full.convert(frame.data(), reinterpret_cast<uint8_t*>(all.data()));
        halved.convert(frame.data(), reinterpret_cast<uint8_t*>(kept.data()));
        for (size_t i = 0; i < PLANE; ++i) ASSERT_EQ(kept[i], all[i]) << "Y " << i;
        for (size_t plane = 1; plane < 3; ++plane)
            for (size_t row = 0; row < HEIGHT; ++row)
                for (size_t j = 0; j < HALVED; ++j)
                    ASSERT_EQ(kept[PLANE + (plane - 1) * HALVED * HEIGHT + row * HALVED + j],
                              all[plane * PLANE + row * WIDTH + 2 * j])
                        << "plane " << plane << " row " << row << " sample " << j;
        EXPECT_EQ(kept.back(), 0xEEEE) << "written past the frame";

        std::vector<uint16_t> parts(kept.size(), 0xEEEE);
        halved.convert_rows(frame.data(), reinterpret_cast<uint8_t*>(parts.data()), 0, 1);
        halved.convert_rows(frame.data(), reinterpret_cast<uint8_t*>(parts.data()), 1, HEIGHT);
        EXPECT_EQ(parts, kept);
    }
}

TEST(Y4mWriter, Yv12WritesYThenUThenV) {
    // 4 x 2, pitch 4: Y 8 bytes, V plane 2 bytes (pitch 2), U plane 2 bytes.
    const uint8_t frame[12] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 60, 61};
    const Y4mWriter writer(FORMAT_YV12, clip(4, 2, 4, 12));
    EXPECT_NE(writer.stream_header().find(" C420mpeg2 "), std::string::npos);
    ASSERT_EQ(writer.frame_size(), 12u);
    uint8_t out[12];
    writer.convert(frame, out);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 60, 61, 50, 51};
    EXPECT_EQ(std::memcmp(out, expected, 12), 0);
}

TEST(Y4mWriter, Yc48WidensToSixteenBitLimitedRange) {
    const int16_t pixels[2][3] = {{0, -2048, 2048}, {4096, 0, -3000}};
    const Y4mWriter writer(FORMAT_YC48, clip(2, 1, 12, 12));
    EXPECT_NE(writer.stream_header().find(" C444p16 "), std::string::npos);
    ASSERT_EQ(writer.frame_size(), 12u);
    uint16_t out[6];
    writer.convert(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<uint8_t*>(out));
    const uint16_t expected[6] = {4096, 60160, 4096, 32768, 61440, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Y4mWriter, RgbRowsTurnTopDownAndMapToLimitedRange) {
    // 1 x 2, BGR: bottom row white, top row black (rgb24 arrives bottom-up).
    const uint8_t frame[6] = {255, 255, 255, 0, 0, 0};
    uint8_t out[6];
    const Y4mWriter bottom_up(FORMAT_RGB24, clip(1, 2, 3, 6));
    EXPECT_NE(bottom_up.stream_header().find(" C444 "), std::string::npos);
    bottom_up.convert(frame, out);
    EXPECT_EQ(out[0], 16);   // top: black
    EXPECT_EQ(out[1], 235);  // bottom: white
    EXPECT_EQ(out[2], 128);
    EXPECT_EQ(out[4], 128);
    const Y4mWriter top_down(FORMAT_RGB24_FLIPPED, clip(1, 2, 3, 6));
    top_down.convert(frame, out);
    EXPECT_EQ(out[0], 235);
    EXPECT_EQ(out[1], 16);
}

// The whole header line of every format under every field order: the
// interlacing tag is the format's own unless one is named, and every stream
// says its samples are limited range.
struct HeaderCase {
    int32_t format;
    FieldOrder field_order;
    std::string header;
};

std::string field_order_name(FieldOrder order) {
    switch (order) {
        case FieldOrder::FormatDefault:
            return "default";
        case FieldOrder::Progressive:
            return "progressive";
        case FieldOrder::TopFieldFirst:
            return "tff";
        case FieldOrder::BottomFieldFirst:
            return "bff";
    }
    return "?";
}

std::vector<HeaderCase> header_cases() {
    const struct {
        int32_t format;
        const char* colour;
        char default_interlacing;
    } formats[] = {
        {FORMAT_RGB24, "C444", 'p'},
        {FORMAT_RGB24_FLIPPED, "C444", 'p'},
        {FORMAT_YUY2, "C422", 'p'},
        {FORMAT_YV12, "C420mpeg2", 'p'},
        {FORMAT_YV12_INTERLACED, "C420mpeg2", 't'},
        {FORMAT_YC48, "C444p16", 'p'},
    };
    const struct {
        FieldOrder order;
        char letter;  // 0: the format's default
    } orders[] = {{FieldOrder::FormatDefault, 0},
                  {FieldOrder::Progressive, 'p'},
                  {FieldOrder::TopFieldFirst, 't'},
                  {FieldOrder::BottomFieldFirst, 'b'}};
    std::vector<HeaderCase> cases;
    for (const auto& f : formats) {
        for (const auto& o : orders) {
            const char letter = o.letter != 0 ? o.letter : f.default_interlacing;
            cases.push_back({f.format, o.order,
                             std::string("YUV4MPEG2 W8 H6 F30000:1001 I") + letter + " A1:1 " +
                                 f.colour + " XCOLORRANGE=LIMITED\n"});
        }
    }
    return cases;
}

void PrintTo(const HeaderCase& c, std::ostream* out) {
    *out << find_format(c.format)->read_name << ", field order " << field_order_name(c.field_order);
}

class Y4mHeaderLineTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(Y4mHeaderLineTest, SaysTheFieldOrderAndTheRange) {
    const HeaderCase& c = GetParam();
    ClipInfo info = clip(8, 6, 8, 8 * 6 * 6);
    info.rate = 30000;
    info.scale = 1001;
    Y4mTags tags;
    tags.field_order = c.field_order;
    EXPECT_EQ(Y4mWriter(c.format, info, tags).stream_header(), c.header);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndFieldOrders, Y4mHeaderLineTest,
                         testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                             std::string name = find_format(info.param.format)->read_name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_" + field_order_name(info.param.field_order);
                         });

// A row added to the format table has its header line checked above.
TEST(Y4mHeaderLine, EveryRowOfTheFormatTableHasItsCases) {
    const std::vector<HeaderCase> cases = header_cases();
    for (const FormatInfo& row : FORMAT_TABLE)
        EXPECT_EQ(std::count_if(cases.begin(), cases.end(),
                                [&](const HeaderCase& c) { return c.format == row.format; }),
                  4)
            << row.read_name << " has no header case";
}

// The 100% primaries, white and black through each matrix, against the
// studio values computed from the standards' coefficients (Y = 16 + 219 Y',
// C = 128 + 224 C', rounded). The 8-bit integer form may be one off the
// rounded value (its coefficients are rounded too), never more; the values
// where the two matrices differ most must each match their own matrix.
struct KnownColour {
    const char* name;
    uint8_t r, g, b;
    int bt601[3];  // Y, Cb, Cr
    int bt709[3];
};

const KnownColour KNOWN_COLOURS[] = {
    {"black", 0, 0, 0, {16, 128, 128}, {16, 128, 128}},
    {"white", 255, 255, 255, {235, 128, 128}, {235, 128, 128}},
    {"red", 255, 0, 0, {81, 90, 240}, {63, 102, 240}},
    {"green", 0, 255, 0, {145, 54, 34}, {173, 42, 26}},
    {"blue", 0, 0, 255, {41, 240, 110}, {32, 240, 118}},
};

TEST(Y4mWriter, Bt709MapsKnownColoursToTheirStudioValues) {
    const int32_t formats[] = {FORMAT_RGB24, FORMAT_RGB24_FLIPPED};
    for (const int32_t format : formats) {
        for (const KnownColour& colour : KNOWN_COLOURS) {
            SCOPED_TRACE(std::string(find_format(format)->read_name) + " " + colour.name);
            const uint8_t pixel[3] = {colour.b, colour.g, colour.r};
            for (const RgbMatrix matrix : {RgbMatrix::Bt601, RgbMatrix::Bt709}) {
                Y4mTags tags;
                tags.matrix = matrix;
                const Y4mWriter writer(format, clip(1, 1, 3, 3), tags);
                uint8_t out[3];
                writer.convert(pixel, out);
                const int* expected = matrix == RgbMatrix::Bt709 ? colour.bt709 : colour.bt601;
                for (int plane = 0; plane < 3; ++plane)
                    EXPECT_NEAR(out[plane], expected[plane], 1)
                        << (matrix == RgbMatrix::Bt709 ? "bt709" : "bt601") << " plane " << plane;
            }
        }
    }
    // Red tells the matrices apart beyond any rounding: Y 63 against 81.
    const uint8_t red[3] = {0, 0, 255};
    uint8_t out[3];
    Y4mWriter(FORMAT_RGB24, clip(1, 1, 3, 3), Y4mTags{FieldOrder::FormatDefault, RgbMatrix::Bt709})
        .convert(red, out);
    EXPECT_EQ(out[0], 63);
    EXPECT_EQ(out[1], 102);
    EXPECT_EQ(out[2], 240);
}

// The matrix concerns only what is turned from RGB: a YUV format's samples
// are the same bytes under either choice.
TEST(Y4mWriter, MatrixLeavesTheYuvFormatsAlone) {
    const uint8_t frame[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t plain[8], chosen[8];
    Y4mWriter(FORMAT_YUY2, clip(4, 1, 8, 8)).convert(frame, plain);
    Y4mWriter(FORMAT_YUY2, clip(4, 1, 8, 8), Y4mTags{FieldOrder::FormatDefault, RgbMatrix::Bt709})
        .convert(frame, chosen);
    EXPECT_EQ(std::memcmp(plain, chosen, 8), 0);
}

// Two threads share a frame's conversion by rows: any split into row ranges
// (even ones for 4:2:0) must give the bytes of the whole frame at once, and
// no range may write outside its own rows.
struct SplitCase {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t pitch;
};

TEST(Y4mWriter, RowRangesTogetherGiveTheWholeFrame) {
    const SplitCase cases[] = {
        {FORMAT_YUY2, 6, 7, 16}, {FORMAT_YV12, 8, 6, 12},  {FORMAT_YV12_INTERLACED, 8, 10, 8},
        {FORMAT_YC48, 5, 7, 32}, {FORMAT_RGB24, 7, 9, 24}, {FORMAT_RGB24_FLIPPED, 7, 5, 21},
    };
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    for (const SplitCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " height " + std::to_string(c.height));
        const bool planar420 = find_format(c.format)->y4m_mapping == Y4mMapping::ReorderPlanar420;
        const uint32_t frame_bytes =
            static_cast<uint32_t>(c.pitch * c.height + (planar420 ? c.pitch * c.height / 2 : 0));
        std::vector<uint8_t> frame(frame_bytes);
        for (uint8_t& byte : frame) byte = static_cast<uint8_t>(generator());
        const Y4mWriter writer(c.format, clip(c.width, c.height, c.pitch, frame_bytes));
        const size_t height = static_cast<size_t>(c.height);
        ASSERT_EQ(writer.height(), height);
        const size_t split = writer.split_row();
        ASSERT_GT(split, 0u);
        ASSERT_LT(split, height);
        EXPECT_EQ(split % 2, 0u);

        std::vector<uint8_t> whole(writer.frame_size());
        writer.convert(frame.data(), whole.data());
        for (size_t first = 0; first < height; first += planar420 ? 2 : 1) {
            // Rows 0..first on one side, first..height on the other, each
            // into its own buffer filled beforehand with a different byte.
            std::vector<uint8_t> upper(whole.size(), 0xA5), lower(whole.size(), 0x5A);
            writer.convert_rows(frame.data(), upper.data(), 0, first);
            writer.convert_rows(frame.data(), lower.data(), first, height);
            size_t upper_bytes = 0, lower_bytes = 0;
            for (size_t i = 0; i < whole.size(); ++i) {
                const bool from_upper = upper[i] != 0xA5 || whole[i] == 0xA5;
                const bool from_lower = lower[i] != 0x5A || whole[i] == 0x5A;
                ASSERT_TRUE(from_upper || from_lower) << "byte " << i << " split " << first;
                // A byte written is the whole frame's byte.
                if (upper[i] != 0xA5) {
                    ASSERT_EQ(upper[i], whole[i]) << "byte " << i << " split " << first;
                    ++upper_bytes;
                }
                if (lower[i] != 0x5A) {
                    ASSERT_EQ(lower[i], whole[i]) << "byte " << i << " split " << first;
                    ++lower_bytes;
                }
            }
            // Each side writes its share of rows and no more (bytes equal to
            // the fill value are not counted, so these are upper bounds).
            EXPECT_LE(upper_bytes, whole.size() * first / height) << "split " << first;
            EXPECT_LE(lower_bytes, whole.size() * (height - first) / height) << "split " << first;
        }
    }
}

}  // namespace
