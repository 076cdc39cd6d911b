// Dividing the section into slots at the connect: every buffer count the
// settings allow at its edges, with every format.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "common/section_size.h"
#include "convert/conversion_plan.h"
#include "convert/cpu_features.h"
#include "hand_built_run.h"
#include "server/carve_slots.h"
#include "server/request_handling.h"
#include "tests/support/case_name.h"

namespace {

using test_support::case_name;
using test_support::format_part;
using test_support::name_part;

// The format table as the client side knows it.
struct Expected {
    // multiplier is the slots per buffer, pitch_unit the row bytes per pixel, and host_fourcc the
    // format the host is asked for.
    int32_t multiplier;
    int32_t pitch_unit;
    uint32_t host_fourcc;
};

Expected expected_for(int32_t format) {
    switch (format) {
        case FORMAT_RGB24:
        case FORMAT_RGB24_FLIPPED:
            return {2, 3, 0};
        case FORMAT_YUY2:
            return {3, 2, FOURCC_YUY2};
        case FORMAT_YV12:
        case FORMAT_YV12_INTERLACED:
            return {3, 1, FOURCC_YUY2};
        default:
            // FORMAT_YC48 ends up here.
            return {1, 6, FOURCC_YC48};
    }
}

// YV12 adds the two chroma planes, half the luma bytes in all, rounded up. For a 16 × 4 picture
// with pitch 16 that is 64 + 32 = 96 bytes.
uint64_t written_bytes(int32_t format, int32_t height, int32_t pitch) {
    const uint64_t rows = uint64_t(height) * uint64_t(pitch);
    return format == FORMAT_YV12 || format == FORMAT_YV12_INTERLACED ? rows + (rows + 1) / 2 : rows;
}

class CarveTest : public testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(CarveTest, LaysOutTheTablesTheSlotsAndTheRing) {
    const auto [buffer_count, format] = GetParam();
    constexpr int32_t WIDTH = 16, HEIGHT = 4;
    HandBuiltRun run(WIDTH, HEIGHT, 100, buffer_count);
    // Both offsets are taken from the layout as opened, before the connect can move them.
    const uint32_t tables = static_cast<uint32_t>(run.header().slot_offsets_offset);
    const uint32_t open_cells = static_cast<uint32_t>(run.header().frame_cells_offset);
    // Garbage where the tables and slots go, so that nothing unwritten passes.
    std::memset(run.view + tables, 0x5A, run.section_size - tables);

    ASSERT_TRUE(run.connect(format));

    const Expected e = expected_for(format);
    // For example, YUY2 with 11 buffers gives 3 × 11 = 33 slots.
    const int32_t n = e.multiplier * buffer_count;
    const SectionHeader& header = run.header();
    EXPECT_EQ(header.format, format);
    EXPECT_EQ(header.pitch, WIDTH * e.pitch_unit);
    EXPECT_EQ(header.slot_count, n);
    EXPECT_EQ(header.slot_offsets_offset, static_cast<int32_t>(tables));
    EXPECT_EQ(run.state.slot_count, n);
    EXPECT_EQ(run.state.host_format, e.host_fourcc);
    ASSERT_NE(run.state.plan, nullptr);
    EXPECT_EQ(run.state.plan->format, format);
    EXPECT_EQ(run.state.plan->multiplier, e.multiplier);
    EXPECT_EQ(run.state.plan->pitch, header.pitch);

    // The frame-cell table follows the n entries of the slot-offset table and
    // the slots follow it, each on a 128-byte boundary.
    const uint32_t cells = static_cast<uint32_t>(header.frame_cells_offset);
    EXPECT_EQ(cells, round_up_128(tables + 4u * n));
    const int32_t* offsets = run.slot_offsets();
    EXPECT_EQ(static_cast<uint32_t>(offsets[0]), round_up_128(cells + 4u * n));
    // When the n entries fit the same 128-byte block as buffer_count entries would, the frame-cell
    // table must stay where it was. YC48 with 32 buffers does (128 bytes each way), while YUY2
    // with 32 buffers needs 384 bytes and is not checked.
    if (round_up_128(4u * n) == round_up_128(4u * buffer_count)) {
        EXPECT_EQ(cells, open_cells) << "nothing moves while the tables fit the open layout";
    }

    // The section holds buffer_count slots of the creation size, and the carve divides that room
    // among n slots. With a single slot there is no second offset to measure, so the expected size
    // is the whole room rounded down to 16.
    const uint64_t room = uint64_t{creation_slot_size(WIDTH, HEIGHT)} * buffer_count;
    const int64_t slot_size = n > 1 ? offsets[1] - offsets[0] : int64_t(room & ~uint64_t{15});
    EXPECT_EQ(slot_size % 16, 0);
    EXPECT_LE(uint64_t(slot_size), room / n);
    // Together with the line above, the slot size lies in (room / n − 16, room / n] and is a
    // multiple of 16.
    EXPECT_GT(uint64_t(slot_size) + 16, room / n) << "rounded down to 16, no further";
    EXPECT_GE(uint64_t(slot_size), written_bytes(format, HEIGHT, header.pitch));

    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(offsets[i], offsets[0] + i * slot_size);
        EXPECT_EQ(offsets[i] % 16, 0);
        EXPECT_LE(uint64_t(offsets[i]) + uint64_t(slot_size), run.section_size);
        EXPECT_EQ(run.frame_cells()[i], EMPTY_FRAME_CELL);
        const SlotNode& node = run.state.slot_nodes[i];
        EXPECT_EQ(node.slot, run.view + offsets[i]);
        EXPECT_EQ(node.frame_cell, &run.frame_cells()[i]);
        // The nodes form a doubly linked ring in slot order; with n = 1, next and previous both
        // point to the node itself.
        EXPECT_EQ(node.next, &run.state.slot_nodes[(i + 1) % n]);
        EXPECT_EQ(node.previous, &run.state.slot_nodes[(i + n - 1) % n]);
        EXPECT_EQ(node.next->previous, &node);
    }
    // Walking the ring visits every slot once before it comes back.
    std::set<const SlotNode*> seen;
    const SlotNode* node = &run.state.slot_nodes[0];
    for (int32_t i = 0; i < n; ++i, node = node->next) seen.insert(node);
    EXPECT_EQ(node, &run.state.slot_nodes[0]);
    EXPECT_EQ(seen.size(), size_t(n));
    // The nodes past n stay unused.
    for (int32_t i = n; i < 3 * buffer_count; ++i) EXPECT_EQ(run.state.slot_nodes[i].slot, nullptr);
}

// With 10 buffers a three-slot format needs 120 table bytes, which still fits in 128; with 11 it
// needs 132 and the tables move. 32 buffers of a one-slot format fill 128 exactly.
INSTANTIATE_TEST_SUITE_P(BufferCountsAndFormats, CarveTest,
                         testing::Combine(testing::Values(1, 6, 10, 11, 32),
                                          testing::Values(FORMAT_RGB24, FORMAT_RGB24_FLIPPED,
                                                          FORMAT_YUY2, FORMAT_YV12,
                                                          FORMAT_YV12_INTERLACED, FORMAT_YC48)),
                         [](const testing::TestParamInfo<std::tuple<int, int32_t>>& info) {
                             return case_name({name_part(std::get<0>(info.param)), "buffers",
                                               format_part(std::get<1>(info.param))});
                         });

// YC48 slots of 12,441,984 bytes hold the 1920 × 6 × 1080 = 12,441,600 bytes of a picture. RGB24
// halves that (6,220,992) and YUY2 takes a third (4,147,328, enough for 4,147,200), each still a
// multiple of 16. The 72 table bytes of 18 slots round to 128, so the cells sit at 384 and the
// slots at 512.
TEST(CarveFigures, FullHdWithSixBuffers) {
    struct Case {
        int32_t format;
        int32_t slots;
        int32_t slot_size;
    };
    for (const Case c : {Case{FORMAT_YUY2, 18, 4'147'328}, Case{FORMAT_RGB24, 12, 6'220'992},
                         Case{FORMAT_YC48, 6, 12'441'984}}) {
        SCOPED_TRACE(c.format);
        HandBuiltRun run(1920, 1080, 10, 6);
        ASSERT_EQ(run.header().slot_offsets_offset, 256);
        ASSERT_TRUE(run.connect(c.format));
        EXPECT_EQ(run.header().slot_count, c.slots);
        EXPECT_EQ(run.header().frame_cells_offset, 384);
        EXPECT_EQ(run.slot_offsets()[0], 512);
        EXPECT_EQ(run.slot_offsets()[1] - run.slot_offsets()[0], c.slot_size);
    }
}

// 33 entries take 132 bytes, which round up to 256, so each table takes 256 bytes with the tables
// on a 128-byte boundary.
TEST(CarveFigures, ElevenBuffersOfYuy2MoveTheTables) {
    HandBuiltRun run(16, 4, 10, 11);
    const int32_t tables = run.header().slot_offsets_offset;
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    EXPECT_EQ(run.header().slot_count, 33);
    EXPECT_EQ(run.header().frame_cells_offset, tables + 256);
    EXPECT_EQ(run.slot_offsets()[0], tables + 512);
}

TEST(CarveFigures, OneBufferOfYc48IsItsOwnRing) {
    HandBuiltRun run(16, 4, 10, 1);
    ASSERT_TRUE(run.connect(FORMAT_YC48));
    const SlotNode& node = run.state.slot_nodes[0];
    EXPECT_EQ(node.next, &node);
    EXPECT_EQ(node.previous, &node);
}

// Alignments that negotiation accepts but whose rows would overlap or
// overflow a slot. 64 x 16 with 6 buffers: YUY2 and YV12 slots of 2176 bytes,
// RGB slots of 3264 bytes.
struct AlignmentCase {
    int32_t format;
    int32_t alignment;
    bool accepted;
};

std::string name_of(const AlignmentCase& c) {
    return case_name({format_part(c.format), "alignment", name_part(c.alignment),
                      c.accepted ? "accepted" : "refused"});
}
// Lets googletest show a case by its name in failure messages instead of its raw bytes.
void PrintTo(const AlignmentCase& c, std::ostream* out) {
    *out << name_of(c);
}

class AlignmentLimitTest : public testing::TestWithParam<AlignmentCase> {};

TEST_P(AlignmentLimitTest, RefusesRowsThatDoNotFitAndChangesNothing) {
    const AlignmentCase& c = GetParam();
    HandBuiltRun run(64, 16, 10, 6);
    std::vector<uint8_t> before(run.view, run.view + run.section_size);

    // handle_connect returns the format when it accepts and 0 when it refuses.
    EXPECT_EQ(handle_connect(&run.state, c.format, c.alignment), c.accepted ? c.format : 0);

    if (c.accepted) {
        EXPECT_EQ(run.header().format, c.format);
        return;
    }
    // After a refusal every byte of the section is as before, with no plan and no host format, and
    // the slot count is still the buffer count of 6, not multiplied.
    EXPECT_TRUE(std::memcmp(run.view, before.data(), run.section_size) == 0);
    EXPECT_EQ(run.state.plan, nullptr);
    EXPECT_EQ(run.state.slot_count, 6);
    EXPECT_EQ(run.state.host_format, 0u);
    // The run still waits for a client, and a sensible one is accepted.
    EXPECT_EQ(handle_connect(&run.state, c.format, 0), c.format);
}

INSTANTIATE_TEST_SUITE_P(
    Alignments, AlignmentLimitTest,
    testing::Values(AlignmentCase{FORMAT_YV12, -10, false},  // pitch 50 < row 64
                    AlignmentCase{FORMAT_YC48, -18, false},  // pitch 360 < row 384
                    AlignmentCase{FORMAT_YUY2, 136, true},   // 16 x 136 = 2176 fills the slot
                    AlignmentCase{FORMAT_YUY2, 138, false},  // 2208 does not fit
                    AlignmentCase{FORMAT_YV12, 90, true},    // 1440 + 720 = 2160
                    AlignmentCase{FORMAT_YV12_INTERLACED, 91, false},  // 1456 + 728 = 2184
                    AlignmentCase{FORMAT_YV12, 100, false},            // the luma alone would fit
                    AlignmentCase{FORMAT_RGB24, 204, true},            // 16 x 204 = 3264
                    AlignmentCase{FORMAT_RGB24_FLIPPED, 207, false},
                    AlignmentCase{FORMAT_YUY2, 1 << 30, false}),
    [](const auto& info) { return name_of(info.param); });  // beyond 32 bits

TEST(CarveRefusal, ASecondCarveChangesNothing) {
    HandBuiltRun run(16, 4, 10, 6);
    // 96 and 32 match the row bytes of a 16-pixel row in YC48 (6 per pixel) and YUY2 (2 per
    // pixel). The first carve turns 6 buffers into 6 YC48 slots.
    ASSERT_TRUE(carve_slots(&run.state, FORMAT_YC48, 96, run.settings));
    const ConversionPlan* plan = run.state.plan;
    std::vector<uint8_t> before(run.view, run.view + run.section_size);
    // A second carve is refused and leaves the plan pointer, the slot count and every section byte
    // as the first carve left them.
    EXPECT_FALSE(carve_slots(&run.state, FORMAT_YUY2, 32, run.settings));
    EXPECT_EQ(run.state.plan, plan);
    EXPECT_EQ(run.state.slot_count, 6);
    EXPECT_TRUE(std::memcmp(run.view, before.data(), run.section_size) == 0);
}

// The converters come from the settings the carve is given, not from the
// process-wide record.
TEST(CarveSettings, TheGivenSettingsChooseTheConverters) {
    // Value-initialised settings, with only the buffer count set, choose copy_rows for both the
    // aligned and the unaligned path.
    ServerSettings plain_only{};
    plain_only.buffer_count = 1;
    HandBuiltRun plain(16, 4, 10, 1);
    ASSERT_TRUE(carve_slots(&plain.state, FORMAT_YUY2, 32, plain_only));
    EXPECT_EQ(plain.state.plan->convert_aligned, copy_rows);
    EXPECT_EQ(plain.state.plan->convert_unaligned, copy_rows);
    if (!sse2_usable()) GTEST_SKIP() << "no SSE2 here";
    // The published choice, with AVX2 masked off; AVX2 stands before it.
    const uint32_t mask = set_cpu_feature_mask(CPU_ALL & ~CPU_AVX2);
    HandBuiltRun wide(16, 4, 10, 1);
    ASSERT_TRUE(carve_slots(&wide.state, FORMAT_YUY2, 32, wide.settings));
    EXPECT_EQ(wide.state.plan->convert_aligned, copy_rows_sse2);
    set_cpu_feature_mask(mask);
    HandBuiltRun widest(16, 4, 10, 1);
    ASSERT_TRUE(carve_slots(&widest.state, FORMAT_YUY2, 32, widest.settings));
    // The expectation depends on whether this machine allows AVX2.
    EXPECT_EQ(widest.state.plan->convert_aligned,
              cpu_allows(CPU_AVX2) ? copy_rows_avx2 : copy_rows_sse2);
}

TEST(CarveRefusal, NoBuffersNoSlots) {
    HandBuiltRun run(16, 4, 10, 1);
    // With a slot count of 0 the carve is refused, and neither a plan nor a format is written.
    run.state.slot_count = 0;
    EXPECT_FALSE(carve_slots(&run.state, FORMAT_YC48, 96, run.settings));
    EXPECT_EQ(run.state.plan, nullptr);
    EXPECT_EQ(run.header().format, 0);
}

}  // namespace
