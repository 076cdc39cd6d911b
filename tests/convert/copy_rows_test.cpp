// The row copies: rows land pitch bytes apart, nothing beyond a row or after
// the last row is touched, the flipped pair reverses the rows, and the 16-byte
// block pair writes the same bytes as the plain pair wherever it is chosen.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/converters.h"
#include "convert_test_support.h"

namespace {

struct CopyGeometry {
    int32_t bytes_per_pixel;
    int32_t height;
    int32_t width;
    int32_t pitch;
};

// What a copy must leave in a slot: the source rows (in the given order) at
// pitch distances, every other byte as it was.
std::vector<uint8_t> expected_copy(std::vector<uint8_t> slot, const uint8_t* source,
                                   const CopyGeometry& g, bool flipped) {
    const size_t row_bytes = static_cast<size_t>(g.bytes_per_pixel) * g.width;
    for (int32_t r = 0; r < g.height; ++r) {
        const int32_t from = flipped ? g.height - 1 - r : r;
        std::memcpy(slot.data() + GuardedSlot::GUARD_BYTES + static_cast<size_t>(r) * g.pitch,
                    source + from * row_bytes, row_bytes);
    }
    return slot;
}

size_t slot_bytes(const CopyGeometry& g) {
    return static_cast<size_t>(g.height) * g.pitch;
}

void run(Converter converter, uint8_t* slot, const uint8_t* source, const CopyGeometry& g) {
    converter(slot, source, g.bytes_per_pixel, g.height, g.width, g.width, g.pitch);
}

// Runs a plain copy and its flipped twin over every geometry of `table`, from
// a source whose end touches a guard page, into a slot with guard bytes around
// it, and checks that each writes exactly the rows in its order.
void expect_exact_rows(Converter plain, Converter flipped, const std::vector<CopyGeometry>& table,
                       std::mt19937& generator) {
    for (const CopyGeometry& g : table) {
        for (bool is_flipped : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "bpp " << g.bytes_per_pixel << " height " << g.height << " width "
                         << g.width << " pitch " << g.pitch << (is_flipped ? " flipped" : ""));
            const size_t source_bytes = static_cast<size_t>(g.height) * g.width * g.bytes_per_pixel;
            PageGuardedBuffer source(source_bytes, PageGuardedBuffer::Placement::FLUSH_END);
            fill_random(generator, source.data(), source_bytes);
            GuardedSlot slot(slot_bytes(g), generator);
            const std::vector<uint8_t> expected =
                expected_copy(slot.snapshot(), source.data(), g, is_flipped);
            run(is_flipped ? flipped : plain, slot.area(), source.data(), g);
            EXPECT_EQ(slot.snapshot(), expected);
        }
    }
}

TEST(CopyRows, RowsLandPitchApartAndThePaddingKeepsItsBytes) {
    // YUY2, width 1004, alignment 16: 2008 bytes a row, pitch 2016.
    const CopyGeometry g{2, 5, 1004, 2016};
    std::mt19937 generator(test_seed());
    PageGuardedBuffer source(static_cast<size_t>(g.height) * 2008,
                             PageGuardedBuffer::Placement::FLUSH_END);
    fill_random(generator, source.data(), source.size());
    GuardedSlot slot(slot_bytes(g), generator);
    const std::vector<uint8_t> expected = expected_copy(slot.snapshot(), source.data(), g, false);
    run(copy_rows, slot.area(), source.data(), g);
    EXPECT_EQ(slot.snapshot(), expected);
}

TEST(CopyRows, FlippedReversesTheRowOrder) {
    // Three rows of one byte each make the order plain to see.
    const uint8_t source[3] = {10, 20, 30};
    uint8_t slot[3 * 4];
    std::memset(slot, 0xEE, sizeof(slot));
    copy_rows_flipped(slot, source, 1, 3, 1, 1, 4);
    const uint8_t expected[3 * 4] = {30,   0xEE, 0xEE, 0xEE, 20,   0xEE,
                                     0xEE, 0xEE, 10,   0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(slot, expected, sizeof(slot)));
}

TEST(CopyRows, FlippedAndPlainAgreeOnOneRow) {
    std::mt19937 generator(test_seed());
    const CopyGeometry g{3, 1, 333, 1008};
    const std::vector<uint8_t> source = random_bytes(generator, 999);
    GuardedSlot plain(slot_bytes(g), generator);
    GuardedSlot flipped(slot_bytes(g), generator);
    std::memcpy(flipped.area() - GuardedSlot::GUARD_BYTES, plain.snapshot().data(),
                plain.snapshot().size());
    run(copy_rows, plain.area(), source.data(), g);
    run(copy_rows_flipped, flipped.area(), source.data(), g);
    EXPECT_EQ(plain.snapshot(), flipped.snapshot());
}

// Every layout a row copy may meet, including rows without any padding (which
// may be moved as one block) and odd lengths for the plain pair.
TEST(CopyRows, PlainPairWritesExactlyTheRowsOverAGeometryTable) {
    std::mt19937 generator(test_seed());
    const std::vector<CopyGeometry> table = {
        {3, 7, 1, 3},       {3, 4, 333, 999}, {3, 4, 333, 1008}, {2, 6, 1004, 2008},
        {2, 6, 1004, 2016}, {6, 3, 101, 606}, {6, 3, 101, 640},  {2, 1080, 64, 128},
        {3, 2, 1920, 5760}, {1, 9, 17, 17},
    };
    expect_exact_rows(copy_rows, copy_rows_flipped, table, generator);
}

TEST(CopyRows, Sse2PairEqualsThePlainPairWhereItsPreconditionsHold) {
    std::mt19937 generator(test_seed());
    // Row lengths and pitches multiples of 16; source and slot 16-byte aligned.
    const std::vector<CopyGeometry> table = {
        {2, 4, 8, 16},      {2, 3, 24, 48},     {2, 5, 32, 64},     {2, 7, 40, 96},
        {3, 4, 16, 48},     {3, 2, 48, 160},    {6, 3, 8, 48},      {6, 2, 40, 256},
        {2, 9, 1920, 3840}, {3, 3, 1920, 5760}, {6, 2, 1280, 7680}, {2, 1, 8, 16},
    };
    expect_exact_rows(copy_rows_sse2, copy_rows_flipped_sse2, table, generator);
}

TEST(CopyBlockSse2, MovesWholeSixteenByteBlocksOnly) {
    struct Case {
        uint32_t length;
        uint32_t moved;
    };
    const Case cases[] = {{100, 96}, {80, 80}, {15, 0},    {0, 0},
                          {16, 16},  {64, 64}, {127, 112}, {130, 128}};
    std::mt19937 generator(test_seed());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        alignas(16) uint8_t source[160];
        fill_random(generator, source, sizeof(source));
        GuardedSlot slot(160, generator);
        std::vector<uint8_t> expected = slot.snapshot();
        std::memcpy(expected.data() + GuardedSlot::GUARD_BYTES, source, c.moved);
        copy_block_sse2(source, c.length, slot.area());
        EXPECT_EQ(slot.snapshot(), expected);
    }
}

TEST(CopyRows, NoConverterWritesAnythingForHeightZero) {
    const Converter converters[] = {copy_rows,
                                    copy_rows_flipped,
                                    copy_rows_sse2,
                                    copy_rows_flipped_sse2,
                                    convert_nothing,
                                    yuy2_to_yv12,
                                    yuy2_to_yv12_interlaced,
                                    yuy2_to_yv12_mmx,
                                    yuy2_to_yv12_interlaced_mmx,
                                    yuy2_to_yv12_sse2,
                                    yuy2_to_yv12_interlaced_sse2};
    std::mt19937 generator(test_seed());
    alignas(16) uint8_t source[64 * 2];
    fill_random(generator, source, sizeof(source));
    for (Converter converter : converters) {
        GuardedSlot slot(256, generator);
        const std::vector<uint8_t> before = slot.snapshot();
        converter(slot.area(), source, 2, 0, 64, 64, 128);
        EXPECT_EQ(slot.snapshot(), before);
    }
}

TEST(CopyRows, ConvertNothingLeavesTheSlotAsItWas) {
    std::mt19937 generator(test_seed());
    const std::vector<uint8_t> source = random_bytes(generator, 16 * 16 * 2);
    GuardedSlot slot(16 * 32, generator);
    const std::vector<uint8_t> before = slot.snapshot();
    convert_nothing(slot.area(), source.data(), 2, 16, 16, 16, 32);
    EXPECT_EQ(slot.snapshot(), before);
}

}  // namespace
