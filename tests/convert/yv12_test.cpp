// YUY2 to YV12: the worked examples, the plane layout, the widths each kernel
// refuses, and every MMX and SSE2 kernel against its scalar twin (and the
// scalar ones against an independent model) on random frames.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/converters.h"
#include "convert_test_support.h"
#include "yv12_reference.h"

namespace {

struct Variant {
    const char* name;
    Converter convert;
    Yv12Filter filter;
    int32_t width_step;  // widths it accepts are multiples of this
};

// Each filter's variants are listed as scalar, MMX, SSE2 in that order;
// FullHdFramesMatchTheScalarTwin steps through them by threes and relies on that order.
const Variant VARIANTS[] = {
    {"yuy2_to_yv12", yuy2_to_yv12, Yv12Filter::PROGRESSIVE, 1},
    {"yuy2_to_yv12_mmx", yuy2_to_yv12_mmx, Yv12Filter::PROGRESSIVE, 8},
    {"yuy2_to_yv12_sse2", yuy2_to_yv12_sse2, Yv12Filter::PROGRESSIVE, 16},
    {"yuy2_to_yv12_interlaced", yuy2_to_yv12_interlaced, Yv12Filter::FIELD, 1},
    {"yuy2_to_yv12_interlaced_mmx", yuy2_to_yv12_interlaced_mmx, Yv12Filter::FIELD, 8},
    {"yuy2_to_yv12_interlaced_sse2", yuy2_to_yv12_interlaced_sse2, Yv12Filter::FIELD, 16},
};

// A luma plane plus two chroma planes, each a quarter of its size: 8 rows at pitch 32 give 256 +
// 128 = 384 bytes.
size_t yv12_bytes(int32_t height, int32_t pitch) {
    const size_t luma = static_cast<size_t>(height) * pitch;
    return luma + luma / 2;
}

// A frame whose row r has luma `luma`, U u[r] and V v[r] in every pixel pair.
std::vector<uint8_t> striped_frame(int32_t width, const std::vector<uint8_t>& u,
                                   const std::vector<uint8_t>& v, uint8_t luma) {
    // Every row holds 2 * width bytes, one Y and one chroma byte per pixel, so U sits at byte 1
    // and V at byte 3 of each four-byte pair.
    std::vector<uint8_t> frame(u.size() * 2 * width);
    for (size_t r = 0; r < u.size(); ++r) {
        for (int32_t j = 0; j < width / 2; ++j) {
            uint8_t* pair = frame.data() + r * 2 * width + 4 * j;
            pair[0] = luma;
            pair[1] = u[r];
            pair[2] = luma;
            pair[3] = v[r];
        }
    }
    return frame;
}

struct WorkedExample {
    Yv12Filter filter;
    std::vector<uint8_t> column;    // the component in source rows 0, 1, ...
    std::vector<uint8_t> expected;  // chroma rows 0, 1, ...
};

TEST(Yv12, WorkedExamplesGiveTheListedChromaRowsInEveryVariant) {
    // Progressive {10, 20, 30, 40}: chroma row 0 is 7*10 + 7*20 + 1*10 + 1*30 + 8 = 258, and 258
    // >> 4 = 16. Field {0, 100, 10, 110, ...}: row 0 is 15*0 + 11*10 + 5*0 + 1*20 + 16 = 146, and
    // 146 >> 5 = 4.
    const WorkedExample examples[] = {
        {Yv12Filter::PROGRESSIVE, {10, 20, 30, 40}, {16, 34}},
        {Yv12Filter::PROGRESSIVE, {200, 100, 50, 0}, {147, 28}},
        {Yv12Filter::PROGRESSIVE, {10, 21}, {16}},
        {Yv12Filter::PROGRESSIVE, {255, 0, 255, 0, 255, 0, 255, 0}, {143, 128, 128, 112}},
        {Yv12Filter::FIELD, {0, 100, 10, 110, 20, 120, 30, 130}, {4, 108, 22, 126}},
        {Yv12Filter::FIELD, {255, 0, 255, 0, 255, 0, 255, 0}, {255, 0, 255, 0}},
        {Yv12Filter::FIELD, {10, 100, 50, 200}, {25, 163}},
        // Heights 2 more than a multiple of 4: the last chroma row stays in the
        // frame, taking row height - 2 for the lines that would lie past it.
        {Yv12Filter::FIELD, {0, 10, 20, 30, 40, 50}, {8, 23, 37}},
        {Yv12Filter::FIELD, {10, 21}, {10}},
    };
    const int32_t width = 32;
    for (const WorkedExample& example : examples) {
        const int32_t height = static_cast<int32_t>(example.column.size());
        // Room for the tallest example, 8 rows of 32 two-byte pixels, aligned to 16 like every
        // source the SSE2 kernels get in these tests.
        alignas(16) uint8_t source[8 * 2 * 32];
        const std::vector<uint8_t> frame = striped_frame(width, example.column, example.column, 99);
        std::memcpy(source, frame.data(), frame.size());
        for (const Variant& variant : VARIANTS) {
            if (variant.filter != example.filter) continue;
            SCOPED_TRACE(testing::Message() << variant.name << " height " << height);
            alignas(16) uint8_t slot[8 * 32 * 3 / 2] = {};
            // Source stride and pitch both equal the width, so the planes are packed with no
            // padding.
            variant.convert(slot, source, 2, height, width, width, width);
            // V follows the luma plane and U follows V, each with height / 2 rows of width / 2
            // bytes.
            const uint8_t* v_plane = slot + height * width;
            const uint8_t* u_plane = v_plane + height * width / 4;
            for (int32_t i = 0; i < height / 2; ++i) {
                for (int32_t j = 0; j < width / 2; ++j) {
                    // U and V are built from the same column, so both planes must show the same
                    // expected row in every column.
                    ASSERT_EQ(v_plane[i * width / 2 + j], example.expected[i])
                        << "V row " << i << " column " << j;
                    ASSERT_EQ(u_plane[i * width / 2 + j], example.expected[i])
                        << "U row " << i << " column " << j;
                }
            }
        }
    }
}

TEST(Yv12, VPlaneComesRightAfterLumaAndUPlaneAfterIt) {
    const int32_t width = 32, height = 8;
    // Distinct values for U (17), V (34) and luma (200) make a swapped or shifted plane show. A
    // constant column keeps its value under either filter, since the weights sum to the divisor.
    const std::vector<uint8_t> frame = striped_frame(width, std::vector<uint8_t>(height, 17),
                                                     std::vector<uint8_t>(height, 34), 200);
    for (const Variant& variant : VARIANTS) {
        SCOPED_TRACE(variant.name);
        alignas(16) uint8_t source[8 * 2 * 32];
        std::memcpy(source, frame.data(), frame.size());
        alignas(16) uint8_t slot[8 * 32 * 3 / 2] = {};
        variant.convert(slot, source, 2, height, width, width, width);
        const size_t luma = height * width;
        for (size_t k = 0; k < luma; ++k) ASSERT_EQ(slot[k], 200) << k;
        for (size_t k = luma; k < luma + luma / 4; ++k) ASSERT_EQ(slot[k], 34) << k;
        for (size_t k = luma + luma / 4; k < luma + luma / 2; ++k) ASSERT_EQ(slot[k], 17) << k;
    }
}

TEST(Yv12, SaturatedAndEmptyFramesKeepTheirChromaValue) {
    const int32_t width = 48, height = 12;
    // At 0 and 255 the rounded sums stay in range: (255 * 32 + 16) >> 5 is still 255.
    for (uint8_t value : {uint8_t{0}, uint8_t{255}}) {
        alignas(16) uint8_t source[12 * 2 * 48];
        std::memset(source, value, sizeof(source));
        for (const Variant& variant : VARIANTS) {
            SCOPED_TRACE(testing::Message() << variant.name << " value " << int(value));
            alignas(16) uint8_t slot[12 * 48 * 3 / 2];
            // Filling with value ^ 0x5A differs from value, so any byte the kernel leaves
            // unwritten fails the check below; with pitch equal to width, no byte is padding.
            std::memset(slot, value ^ 0x5A, sizeof(slot));
            variant.convert(slot, source, 2, height, width, width, width);
            for (size_t k = 0; k < sizeof(slot); ++k) ASSERT_EQ(slot[k], value) << k;
        }
    }
}

TEST(Yv12, KernelsWriteNothingForWidthsTheyDoNotAccept) {
    std::mt19937 generator(test_seed());
    alignas(16) uint8_t source[8 * 2 * 40];
    fill_random(generator, source, sizeof(source));
    for (const Variant& variant : VARIANTS) {
        if (variant.width_step == 1) continue;
        // For MMX only 4, 12 and 36 are refused; for SSE2 all five are.
        for (int32_t width : {4, 12, 24, 36, 40}) {
            if (width % variant.width_step == 0) continue;
            SCOPED_TRACE(testing::Message() << variant.name << " width " << width);
            // The pitch is rounded up to a multiple of 16 (40 gives 48), which both SIMD steps
            // divide.
            const int32_t pitch = (width + 15) / 16 * 16;
            GuardedSlot slot(yv12_bytes(8, pitch), generator);
            const std::vector<uint8_t> before = slot.snapshot();
            variant.convert(slot.area(), source, 2, 8, width, width, pitch);
            // The whole slot, guard bytes included, must be as before: a refused width writes
            // nothing.
            EXPECT_EQ(slot.snapshot(), before);
        }
    }
}

struct Geometry {
    int32_t height;
    int32_t width;
    int32_t pitch;
    int32_t source_offset;  // bytes from an aligned address; 0 for SSE2
    // Whether the source sits flush against the end or the start of its guarded memory.
    PageGuardedBuffer::Placement placement;
};

// Converts one random frame with `variant` and with the model, comparing the
// whole slot, guard bytes included.
void check_against_model(const Variant& variant, const Geometry& g, std::mt19937& generator) {
    SCOPED_TRACE(testing::Message()
                 << variant.name << " height " << g.height << " width " << g.width << " pitch "
                 << g.pitch << " source offset " << g.source_offset
                 << (g.placement == PageGuardedBuffer::Placement::FLUSH_END ? " flush end"
                                                                            : " flush start"));
    const size_t frame_bytes = static_cast<size_t>(g.height) * 2 * g.width;
    // The buffer holds source_offset spare bytes ahead of the frame, so an offset of 3 leaves the
    // source rows unaligned.
    PageGuardedBuffer buffer(frame_bytes + g.source_offset, g.placement);
    uint8_t* source = buffer.data() + g.source_offset;
    fill_random(generator, source, frame_bytes);
    GuardedSlot slot(yv12_bytes(g.height, g.pitch), generator);
    // The model starts from the slot's own random contents, so every byte it does not write,
    // guards included, is compared unchanged.
    std::vector<uint8_t> expected = slot.snapshot();
    // GUARD_BYTES is where the slot's area begins within its snapshot; the source's row stride is
    // passed as the width.
    reference_yv12(expected, GuardedSlot::GUARD_BYTES, source, g.height, g.width, g.width, g.pitch,
                   variant.filter);
    variant.convert(slot.area(), source, 2, g.height, g.width, g.width, g.pitch);
    ASSERT_EQ(slot.snapshot(), expected);
}

TEST(Yv12, ScalarConvertersMatchTheModelOnAnyGeometry) {
    std::mt19937 generator(test_seed());
    // Odd heights leave the last source row out of chroma, and a height of 1 gives no chroma row.
    // 6, 10, 14, 18 and 22 are 2 more than a multiple of 4, the field filter's special case.
    const int32_t heights[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 22};
    // Odd widths leave a last pixel without a chroma pair, since chroma columns run only to width
    // / 2.
    const int32_t widths[] = {1, 2, 3, 7, 16, 30, 33};
    for (const Variant& variant : VARIANTS) {
        if (variant.width_step != 1) continue;
        for (int32_t height : heights)
            for (int32_t width : widths)
                for (int32_t padding : {0, 1, 6})
                    for (auto placement : {PageGuardedBuffer::Placement::FLUSH_END,
                                           PageGuardedBuffer::Placement::FLUSH_START})
                        check_against_model(variant, {height, width, width + padding, 0, placement},
                                            generator);
    }
}

// The SIMD kernels on every width they accept, heights on both sides of
// multiples of 4, padded and unpadded pitches, source at either end of its
// memory; MMX also on unaligned rows and pitches.
TEST(Yv12, SimdKernelsWriteTheSameBytesAsTheirScalarTwins) {
    std::mt19937 generator(test_seed());
    const int32_t heights[] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 30, 34, 64};
    for (const Variant& variant : VARIANTS) {
        if (variant.width_step == 1) continue;
        const bool sse2 = variant.width_step == 16;
        // Every width is a multiple of the kernel's step, so none of these calls is refused.
        const std::vector<int32_t> widths = sse2 ? std::vector<int32_t>{16, 32, 48, 64, 208}
                                                 : std::vector<int32_t>{8, 16, 24, 40, 48, 200};
        const std::vector<int32_t> paddings =
            sse2 ? std::vector<int32_t>{0, 16, 48} : std::vector<int32_t>{0, 8, 5};
        for (int32_t height : heights)
            for (int32_t width : widths)
                for (int32_t padding : paddings)
                    for (int32_t offset :
                         sse2 ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 3})
                        for (auto placement : {PageGuardedBuffer::Placement::FLUSH_END,
                                               PageGuardedBuffer::Placement::FLUSH_START})
                            check_against_model(variant,
                                                {height, width, width + padding, offset, placement},
                                                generator);
    }
}

TEST(Yv12, FullHdFramesMatchTheScalarTwin) {
    std::mt19937 generator(test_seed());
    const int32_t width = 1920, height = 1080;
    const size_t frame_bytes = static_cast<size_t>(height) * 2 * width;
    PageGuardedBuffer source(frame_bytes, PageGuardedBuffer::Placement::FLUSH_END);
    fill_random(generator, source.data(), frame_bytes);
    // plain is each filter's scalar variant, at 0 and 3, and the two entries after it are its MMX
    // and SSE2 twins.
    for (size_t plain = 0; plain < std::size(VARIANTS); plain += 3) {
        // Copies of the generator give the expected slot and every SIMD slot the same random fill,
        // so their snapshots, guards included, can be compared whole.
        std::mt19937 fill = generator;
        GuardedSlot expected(yv12_bytes(height, width), fill);
        // The scalar output is the reference here rather than the model; the smaller geometries
        // already tie the scalar converters to the model.
        VARIANTS[plain].convert(expected.area(), source.data(), 2, height, width, width, width);
        for (size_t simd = plain + 1; simd < plain + 3; ++simd) {
            SCOPED_TRACE(VARIANTS[simd].name);
            std::mt19937 same_fill = generator;
            GuardedSlot slot(yv12_bytes(height, width), same_fill);
            VARIANTS[simd].convert(slot.area(), source.data(), 2, height, width, width, width);
            // EXPECT_TRUE on == reports a mismatch without printing two snapshots of over three
            // million bytes each.
            EXPECT_TRUE(slot.snapshot() == expected.snapshot());
        }
    }
}

TEST(Yv12, LumaRowsAreTheEvenSourceBytes) {
    std::mt19937 generator(test_seed());
    // The pitch of 64 exceeds the width of 48, so luma rows are checked at their own pitch rather
    // than packed.
    const int32_t width = 48, height = 6, pitch = 64;
    alignas(16) uint8_t source[6 * 2 * 48];
    fill_random(generator, source, sizeof(source));
    for (const Variant& variant : VARIANTS) {
        SCOPED_TRACE(variant.name);
        alignas(16) uint8_t slot[6 * 64 * 3 / 2] = {};
        variant.convert(slot, source, 2, height, width, width, pitch);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t x = 0; x < width; ++x)
                ASSERT_EQ(slot[r * pitch + x], source[r * 2 * width + 2 * x])
                    << "row " << r << " x " << x;
    }
}

// Checks that mmx_state_empty can fail; without that, the next test's checks would pass for any
// kernel.
TEST(Yv12, TheMmxStateCheckSeesAFullState) {
    dirty_mmx_state();
    EXPECT_FALSE(mmx_state_empty());
    empty_mmx_state();
    EXPECT_TRUE(mmx_state_empty());
}

TEST(Yv12, MmxKernelsLeaveTheMmxStateEmptyAtEveryHeight) {
    std::mt19937 generator(test_seed());
    alignas(16) uint8_t source[8 * 2 * 16];
    fill_random(generator, source, sizeof(source));
    for (Converter converter : {yuy2_to_yv12_mmx, yuy2_to_yv12_interlaced_mmx}) {
        // A height of 0 converts no rows, yet the kernel must still leave the state empty.
        for (int32_t height : {0, 2, 8}) {
            SCOPED_TRACE(testing::Message() << "height " << height);
            alignas(16) uint8_t slot[8 * 16 * 3 / 2];
            dirty_mmx_state();  // whatever the kernel leaves, it must not be this
            converter(slot, source, 2, height, 16, 16, 16);
            // The state is read before empty_mmx_state resets it, and the reset runs whatever the
            // outcome, so later tests start from an empty state.
            const bool empty = mmx_state_empty();
            empty_mmx_state();
            EXPECT_TRUE(empty);
            // The host's floating-point code must work afterwards.
            volatile double half = 0.5;
            EXPECT_EQ(half * 3.0, 1.5);
        }
    }
}

}  // namespace
