// The YUV4MPEG2 mapping of `vesk read`, one small frame per format.
#include <gtest/gtest.h>

#include <cstring>

#include "host/y4m_writer.h"

namespace {

// Builds a one-frame clip whose rate 25 over scale 1 gives the header's F25:1.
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

// Each YUY2 pair of pixels is Y0 U Y1 V, so row one (1..8) gives Y 1,3,5,7, U 2,6 and V 4,8, and
// the two 99s past width times two are dropped.
TEST(Y4mWriter, Yuy2SplitsIntoPlanar422AndSkipsThePadding) {
    // 4 x 2, pitch 10 (2 bytes of padding a row).
    const uint8_t frame[20] = {1,  2,  3,  4,  5,  6,  7,  8,  99, 99,
                               11, 12, 13, 14, 15, 16, 17, 18, 99, 99};
    const Y4mWriter writer(FORMAT_YUY2, clip(4, 2, 10, 20));
    EXPECT_EQ(writer.stream_header(), "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C422\n");
    // The 16 bytes are 8 of Y plus two chroma planes of 2 by 2.
    ASSERT_EQ(writer.frame_size(), 16u);
    uint8_t out[16];
    writer.convert(frame, out);
    const uint8_t expected[16] = {1, 3, 5, 7, 11, 13, 15, 17, 2, 6, 12, 16, 4, 8, 14, 18};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

TEST(Y4mWriter, Yv12WritesYThenUThenV) {
    // 4 x 2, pitch 4: Y 8 bytes, V plane 2 bytes (pitch 2), U plane 2 bytes.
    const uint8_t frame[12] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 60, 61};
    const Y4mWriter writer(FORMAT_YV12, clip(4, 2, 4, 12));
    EXPECT_NE(writer.stream_header().find(" C420mpeg2\n"), std::string::npos);
    ASSERT_EQ(writer.frame_size(), 12u);
    uint8_t out[12];
    writer.convert(frame, out);
    // The input keeps V (50,51) before U (60,61), and the output puts U first.
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 60, 61, 50, 51};
    EXPECT_EQ(std::memcmp(out, expected, 12), 0);
}

TEST(Y4mWriter, Yc48WidensToSixteenBitLimitedRange) {
    const int16_t pixels[2][3] = {{0, -2048, 2048}, {4096, 0, -3000}};
    // A pitch of 12 is two pixels of three 16-bit values.
    const Y4mWriter writer(FORMAT_YC48, clip(2, 1, 12, 12));
    EXPECT_NE(writer.stream_header().find(" C444p16\n"), std::string::npos);
    ASSERT_EQ(writer.frame_size(), 12u);
    uint16_t out[6];
    writer.convert(reinterpret_cast<const uint8_t*>(pixels), reinterpret_cast<uint8_t*>(out));
    // The output is planar, Y then Cb then Cr: Y 0 maps to 4096 and 4096 to 60160, chroma -2048, 0
    // and 2048 map to 4096, 32768 and 61440, and -3000 clamps to 0.
    const uint16_t expected[6] = {4096, 60160, 4096, 32768, 61440, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Y4mWriter, RgbRowsTurnTopDownAndMapToLimitedRange) {
    // 1 x 2, BGR: bottom row white, top row black (rgb24 arrives bottom-up).
    const uint8_t frame[6] = {255, 255, 255, 0, 0, 0};
    uint8_t out[6];
    // The first stored row is the bottom one, so it becomes the second output row.
    const Y4mWriter bottom_up(FORMAT_RGB24, clip(1, 2, 3, 6));
    EXPECT_NE(bottom_up.stream_header().find(" C444\n"), std::string::npos);
    bottom_up.convert(frame, out);
    EXPECT_EQ(out[0], 16);   // top: black
    EXPECT_EQ(out[1], 235);  // bottom: white
    EXPECT_EQ(out[2], 128);
    EXPECT_EQ(out[4], 128);
    // Flipped input is already top-down, so the rows keep their order.
    const Y4mWriter top_down(FORMAT_RGB24_FLIPPED, clip(1, 2, 3, 6));
    top_down.convert(frame, out);
    EXPECT_EQ(out[0], 235);
    EXPECT_EQ(out[1], 16);
}

}  // namespace
