// The header written before the samples: every field where a WAV reader
// looks for it, and the switch to RF64 exactly where the RIFF size stops
// fitting 32 bits, shown without writing 4 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool/audio/wav_writer.h"

namespace {

// Little-endian field readers that build each value byte by byte, matching the way WAV stores
// every number.
uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
uint64_t u64_at(const std::vector<uint8_t>& bytes, size_t at) {
    return uint64_t{u32_at(bytes, at)} | uint64_t{u32_at(bytes, at + 4)} << 32;
}
// The 4-character chunk id or magic at the given offset.
std::string text_at(const std::vector<uint8_t>& bytes, size_t at) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4);
}

// The largest data that still fits a plain WAV: RIFF size 36 + data = 2^32 - 1.
constexpr uint64_t LARGEST_PLAIN = 0xFFFF'FFFFull - 36;

// 2 s of 48 kHz stereo at 4 bytes a frame is 384,000 bytes. The byte rate is 48000 × 4 and the
// RIFF size is the 36 header bytes after the size field plus the data.
TEST(WavWriter, PlainHeaderForTheMustShowTone) {
    // 2 s of 48 kHz stereo: 384,000 bytes.
    const std::vector<uint8_t> header = wav_header({48000, 2}, 384'000);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(text_at(header, 0), "RIFF");
    EXPECT_EQ(u32_at(header, 4), 36u + 384'000u);
    EXPECT_EQ(text_at(header, 8), "WAVE");
    EXPECT_EQ(text_at(header, 12), "fmt ");
    EXPECT_EQ(u32_at(header, 16), 16u);
    EXPECT_EQ(u16_at(header, 20), 1u);  // PCM
    EXPECT_EQ(u16_at(header, 22), 2u);
    EXPECT_EQ(u32_at(header, 24), 48000u);
    EXPECT_EQ(u32_at(header, 28), 192'000u);  // bytes a second
    EXPECT_EQ(u16_at(header, 32), 4u);        // block
    EXPECT_EQ(u16_at(header, 34), 16u);       // bits
    EXPECT_EQ(text_at(header, 36), "data");
    EXPECT_EQ(u32_at(header, 40), 384'000u);
}

struct SwitchCase {
    const char* name;
    uint64_t data_bytes;
    bool rf64;
};

class WavSwitch : public ::testing::TestWithParam<SwitchCase> {};

// A 44-byte plain header below the switch point and an 80-byte RF64 header at or above it. Only
// the header is built, so no data of these sizes is written.
TEST_P(WavSwitch, Rf64ExactlyWhereTheRiffSizePasses32Bits) {
    const SwitchCase& c = GetParam();
    const PcmFormat format{44100, 1};
    EXPECT_EQ(wav_needs_rf64(c.data_bytes), c.rf64);
    const std::vector<uint8_t> header = wav_header(format, c.data_bytes);
    if (!c.rf64) {
        ASSERT_EQ(header.size(), 44u);
        EXPECT_EQ(text_at(header, 0), "RIFF");
        EXPECT_EQ(uint64_t{u32_at(header, 4)}, 36 + c.data_bytes);
        EXPECT_EQ(uint64_t{u32_at(header, 40)}, c.data_bytes);
        return;
    }
    // 80 = 12 + 36 (ds64) + 24 (fmt) + 8 (data header). The 64-bit RIFF size is 80 - 8 + data, and
    // mono 16-bit makes the sample count data / 2. The 32-bit RIFF and data sizes hold 0xFFFFFFFF
    // and point to ds64. The format code sits at fmt + 8 = 56 and the rate at 60.
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(text_at(header, 0), "RF64");
    EXPECT_EQ(u32_at(header, 4), 0xFFFF'FFFFu);
    EXPECT_EQ(text_at(header, 8), "WAVE");
    EXPECT_EQ(text_at(header, 12), "ds64");
    EXPECT_EQ(u32_at(header, 16), 28u);
    EXPECT_EQ(u64_at(header, 20), 72 + c.data_bytes);  // everything after the first 8 bytes
    EXPECT_EQ(u64_at(header, 28), c.data_bytes);
    EXPECT_EQ(u64_at(header, 36), c.data_bytes / 2);  // sample frames of one channel
    EXPECT_EQ(u32_at(header, 44), 0u);
    EXPECT_EQ(text_at(header, 48), "fmt ");
    EXPECT_EQ(u16_at(header, 56), 1u);
    EXPECT_EQ(u32_at(header, 60), 44100u);
    EXPECT_EQ(text_at(header, 72), "data");
    EXPECT_EQ(u32_at(header, 76), 0xFFFF'FFFFu);
}

// The cases are 0 bytes, one below the largest plain size, one past it, exactly 4 GiB, and 10 GiB.
INSTANTIATE_TEST_SUITE_P(Sizes, WavSwitch,
                         ::testing::Values(SwitchCase{"empty", 0, false},
                                           SwitchCase{"largest_plain", LARGEST_PLAIN - 1, false},
                                           SwitchCase{"one_past_plain", LARGEST_PLAIN + 1, true},
                                           SwitchCase{"four_gib", 0x1'0000'0000ull, true},
                                           SwitchCase{"ten_gib", 10ull << 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavWriter, ManyChannelsKeepTheirBlockAndByteRate) {
    // 32767 channels × 2 bytes = 65534 is the largest block that fits 16 bits. 32768 channels
    // would need 65536. The byte rate 8000 × 65534 = 524,272,000 still fits 32 bits.
    const std::vector<uint8_t> header = wav_header({8000, 32767}, 65534);
    EXPECT_EQ(u16_at(header, 22), 32767u);
    EXPECT_EQ(u16_at(header, 32), 65534u);
    EXPECT_EQ(u32_at(header, 28), 8000u * 65534u);
}

}  // namespace
