// The settings record and its persistence through func_config_get/_set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "default_settings.h"
#include "settings/server_settings.h"

namespace {

// Taken during static initialisation, before any test has touched the record.
const ServerSettings g_at_load = server_settings();

// The buffer is prefilled with 0xCD so that any byte func_config_get fails to write would show up.
std::vector<uint8_t> current_block() {
    std::vector<uint8_t> block(SETTINGS_BLOCK_SIZE, 0xCD);
    EXPECT_EQ(func_config_get(block.data(), SETTINGS_BLOCK_SIZE), SETTINGS_BLOCK_SIZE);
    return block;
}

// The record is shared by the whole process, so each test saves it first and writes it back
// afterwards, and no test's changes reach the next one.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = current_block(); }
    void TearDown() override { func_config_set(saved_.data(), SETTINGS_BLOCK_SIZE); }

    std::vector<uint8_t> saved_;
};

// The snapshot was taken during static initialisation, before any test could change the record.
TEST(SettingsDefaults, HoldFromLoad) {
    expect_default_settings(g_at_load);
}

TEST_F(SettingsTest, NullQueryTellsTheSizeAndWritesNothing) {
    const ServerSettings before = server_settings();
    // With a null buffer the answer is the block size, 1800, whatever size is passed.
    EXPECT_EQ(func_config_get(nullptr, 0), 1800);
    EXPECT_EQ(func_config_get(nullptr, 12345), 1800);
    EXPECT_EQ(std::memcmp(&before, &server_settings(), sizeof before), 0);
}

TEST_F(SettingsTest, GetCopiesTheWholeRecordWhateverTheSize) {
    std::vector<uint8_t> block(SETTINGS_BLOCK_SIZE + 16, 0xCD);
    // The size argument of 4 does not limit the copy: all 1800 bytes are written, and the 16 bytes
    // after them stay 0xCD.
    EXPECT_EQ(func_config_get(block.data(), 4), 1800);
    EXPECT_EQ(std::memcmp(block.data(), &server_settings(), SETTINGS_BLOCK_SIZE), 0);
    for (size_t i = SETTINGS_BLOCK_SIZE; i < block.size(); ++i) EXPECT_EQ(block[i], 0xCD) << i;
}

TEST_F(SettingsTest, WrongSizesAreRefusedAndChangeNothing) {
    std::vector<uint8_t> other(SETTINGS_BLOCK_SIZE + 1, 0x5A);
    // Each size other than 1800 is refused with 0. A null block is also refused, even with the
    // right size.
    for (const int size : {1799, 1801, 0, -1800, 900}) {
        EXPECT_EQ(func_config_set(other.data(), size), 0) << size;
        EXPECT_EQ(current_block(), saved_) << size;
    }
    EXPECT_EQ(func_config_set(nullptr, 1800), 0);
    EXPECT_EQ(current_block(), saved_);
}

TEST_F(SettingsTest, UnterminatedStringsAreCut) {
    ServerSettings block;
    std::memset(&block, 'x', sizeof block);
    block.buffer_count = 8;
    ASSERT_EQ(func_config_set(&block, SETTINGS_BLOCK_SIZE), 1800);
    // Texts with no terminator are cut at the last byte of their fields, to 767 and 1023 bytes.
    // Other bytes, such as reserved, keep their 'x'.
    EXPECT_EQ(std::strlen(server_settings().work_dir), 767u);
    EXPECT_EQ(std::strlen(server_settings().command_line), 1023u);
    EXPECT_EQ(server_settings().reserved, 'x');
    EXPECT_EQ(server_settings().buffer_count, 8);
}

TEST_F(SettingsTest, FlagBytesAreTakenAsTheyCome) {
    ServerSettings block = server_settings();
    block.run_command = 2;
    block.use_sse2 = 255;
    block.use_mmx = 2;
    ASSERT_EQ(func_config_set(&block, SETTINGS_BLOCK_SIZE), 1800);
    EXPECT_EQ(server_settings().run_command, 2);
    EXPECT_EQ(server_settings().use_sse2, 255);
    EXPECT_EQ(server_settings().use_mmx, 2);
}

TEST_F(SettingsTest, RoundTripIsByteForByte) {
    // Remnants behind the strings' zeros are part of the block too.
    std::vector<uint8_t> block(SETTINGS_BLOCK_SIZE);
    // Gives a varied pattern, for example i = 40 gives 283, which is 27 as a byte.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    // Offsets 7 + 767 and 775 + 1023 are the last bytes of the two text fields. Zeroing them
    // leaves nothing to cut, so the block can come back unchanged.
    block[7 + 767] = 0;
    block[775 + 1023] = 0;
    ASSERT_EQ(func_config_set(block.data(), SETTINGS_BLOCK_SIZE), 1800);
    const std::vector<uint8_t> first = current_block();
    EXPECT_EQ(first, block);
    ASSERT_EQ(func_config_set(const_cast<uint8_t*>(first.data()), SETTINGS_BLOCK_SIZE), 1800);
    EXPECT_EQ(current_block(), first);
}

// The count is stored exactly as given. Only effective_buffer_count clamps it to 1..32, so 0 and
// INT32_MIN read as 1, and 33 and INT32_MAX read as 32.
TEST_F(SettingsTest, OutOfRangeBufferCountIsKeptButReadClamped) {
    struct Case {
        int32_t stored;
        int32_t effective;
    };
    const Case cases[] = {{0, 1},   {-5, 1},  {INT32_MIN, 1}, {1, 1},         {6, 6},
                          {32, 32}, {33, 32}, {1000, 32},     {INT32_MAX, 32}};
    for (const Case& c : cases) {
        ServerSettings block = server_settings();
        block.buffer_count = c.stored;
        ASSERT_EQ(func_config_set(&block, SETTINGS_BLOCK_SIZE), 1800) << c.stored;
        EXPECT_EQ(server_settings().buffer_count, c.stored);
        EXPECT_EQ(effective_buffer_count(server_settings()), c.effective) << c.stored;
    }
}

}  // namespace
