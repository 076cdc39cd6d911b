// Pitch negotiation and the converter choice, by table; the SSE2 probe and the
// guard it runs under.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "common/section_layout.h"
#include "convert/conversion_plan.h"
#include "convert/cpu_features.h"
#include "vesk_win32_ext.h"

namespace {

struct PitchCase {
    int32_t format;
    int32_t width;
    int32_t height;
    int32_t alignment;
    int32_t pitch;  // 0: refused
};

TEST(NegotiatePitch, FollowsTheFormatRulesAndTheAlignment) {
    const PitchCase cases[] = {
        // Alignments 0 and 1 both give the unpadded row.
        {FORMAT_RGB24, 1920, 1080, 0, 5760},
        {FORMAT_RGB24, 1920, 1080, 1, 5760},
        {FORMAT_YUY2, 1920, 1080, 0, 3840},
        {FORMAT_YC48, 1920, 1080, 0, 11520},
        {FORMAT_YV12, 1920, 1080, 0, 1920},
        // A pitch that is not a whole number of pixels is refused.
        {FORMAT_RGB24, 1000, 500, 16, 0},
        {FORMAT_RGB24_FLIPPED, 1000, 500, 16, 0},
        {FORMAT_RGB24, 1000, 500, 8, 3000},
        {FORMAT_RGB24, 1920, 1080, 16, 5760},
        {FORMAT_RGB24, 1001, 500, 64, 0},
        {FORMAT_RGB24, 1001, 501, 1, 3003},
        {FORMAT_YV12, 1920, 1080, 64, 1920},
        {FORMAT_YV12, 1920, 1080, 100, 2000},
        {FORMAT_YV12_INTERLACED, 1000, 500, 16, 1008},
        {FORMAT_YUY2, 1004, 500, 16, 2016},
        {FORMAT_YUY2, 1004, 500, 8, 2008},
        {FORMAT_YUY2, 1920, 1080, 100, 3900},
        {FORMAT_YC48, 1001, 7, 16, 0},  // 6006 -> 6016, not a whole pixel
        {FORMAT_YC48, 1000, 7, 16, 6000},
        {FORMAT_YC48, 999, 7, 64, 0},
        // Odd widths and heights.
        {FORMAT_YUY2, 1001, 500, 0, 0},
        {FORMAT_YUY2, 1001, 500, 16, 0},
        {FORMAT_YUY2, 1000, 501, 0, 2000},
        {FORMAT_YV12, 1920, 1081, 0, 0},
        {FORMAT_YV12, 1921, 1080, 0, 0},
        {FORMAT_YV12_INTERLACED, 1920, 1081, 16, 0},
        {FORMAT_YV12_INTERLACED, 1920, 1082, 16, 1920},
        {FORMAT_YC48, 1001, 1001, 0, 6006},
        // Codes outside the table.
        {0, 1920, 1080, 0, 0},
        {FORMAT_COUNT + 1, 1920, 1080, 0, 0},
        {-1, 1920, 1080, 0, 0},
        // A pitch shorter than a row (negative alignments) is refused too.
        {FORMAT_YUY2, 1920, 1080, -100, 0},
        {FORMAT_RGB24, 1000, 500, -9, 0},  // 2988: whole pixels, but short
        {FORMAT_YV12, 1920, 1080, -1, 1920},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x"
                                        << c.height << " alignment " << c.alignment);
        int32_t value = c.alignment;
        const bool accepted = negotiate_pitch(c.format, c.width, c.height, &value);
        EXPECT_EQ(accepted, c.pitch != 0);
        EXPECT_EQ(value, accepted ? c.pitch : c.alignment);
    }
}

TEST(ComputePitch, RoundsUpToTheAlignmentAndRefusesPartialPixels) {
    EXPECT_EQ(compute_pitch(1000, 16, 3), 0);
    EXPECT_EQ(compute_pitch(1920, 16, 3), 5760);
    EXPECT_EQ(compute_pitch(1920, 0, 1), 1920);
    EXPECT_EQ(compute_pitch(7, 0, 6), 42);
    EXPECT_EQ(compute_pitch(7, 48, 6), 48);
    EXPECT_EQ(compute_pitch(0, 16, 2), 0);
    // The remainder takes the sign of the row length; -5 rem 4 = -1, -5 + 5 = 0.
    EXPECT_EQ(compute_pitch(-5, 4, 1), 0);
    EXPECT_EQ(compute_pitch(-9, 4, 1), -4);
    EXPECT_EQ(compute_pitch(INT32_MIN, -1, 1), INT32_MIN);
}

// Bytes a converter writes into a slot of the format, by the table's size rule.
int64_t converted_frame_bytes(int32_t format, int32_t height, int32_t pitch) {
    return static_cast<int64_t>(frame_bytes_in_slot(
        *find_format(format), static_cast<uint64_t>(pitch), static_cast<uint64_t>(height)));
}

TEST(ConvertedFrameBytes, AddsHalfAgainForTheChromaPlanes) {
    EXPECT_EQ(converted_frame_bytes(FORMAT_YUY2, 1080, 3840), 1080 * 3840);
    EXPECT_EQ(converted_frame_bytes(FORMAT_YV12, 1080, 1920), 1080 * 1920 * 3 / 2);
    EXPECT_EQ(converted_frame_bytes(FORMAT_YV12_INTERLACED, 1080, 2000), 1080 * 2000 * 3 / 2);
    EXPECT_EQ(converted_frame_bytes(FORMAT_YC48, 1080, 11520), int64_t{1080} * 11520);
    EXPECT_EQ(converted_frame_bytes(FORMAT_YC48, 65536, 65536 * 6), int64_t{65536} * 65536 * 6);
}

// The six published formats keep their codes and rows; a format added later
// takes the next code (the table's own static_assert keeps them gapless), so
// these six stay the first six rows whatever is added.
TEST(FormatTable, HoldsTheSixPublishedFormatsFirst) {
    struct Row {
        int32_t format;
        uint32_t fourcc;
        int32_t bytes_per_pixel;
        int32_t pitch_unit;
        int32_t multiplier;
        const char* read_name;
        const char* client_plugin;
    };
    const Row rows[] = {{FORMAT_RGB24, 0, 3, 3, 2, "rgb24", nullptr},
                        {FORMAT_RGB24_FLIPPED, 0, 3, 3, 2, "rgb24-flipped", nullptr},
                        {FORMAT_YUY2, 0x32595559, 2, 2, 3, "yuy2", "vesk_cli_yuy2.aui"},
                        {FORMAT_YV12, 0x32595559, 2, 1, 3, "yv12", nullptr},
                        {FORMAT_YV12_INTERLACED, 0x32595559, 2, 1, 3, "yv12-interlaced", nullptr},
                        {FORMAT_YC48, 0x38344359, 6, 6, 1, "yc48", "vesk_cli_yc48.aui"}};
    ASSERT_GE(std::size(FORMAT_TABLE), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(FORMAT_TABLE[i].format, row.format) << "row " << i;
        const FormatInfo* info = find_format(row.format);
        ASSERT_NE(info, nullptr) << row.format;
        EXPECT_EQ(info->host_fourcc, row.fourcc);
        EXPECT_EQ(info->bytes_per_pixel, row.bytes_per_pixel);
        EXPECT_EQ(info->pitch_unit, row.pitch_unit);
        EXPECT_EQ(info->multiplier, row.multiplier);
        EXPECT_STREQ(info->read_name, row.read_name);
        if (row.client_plugin == nullptr)
            EXPECT_EQ(info->client_plugin, nullptr);
        else
            EXPECT_STREQ(info->client_plugin, row.client_plugin);
    }
    EXPECT_EQ(find_format(0), nullptr);
    EXPECT_EQ(find_format(FORMAT_COUNT + 1), nullptr);
}

struct ChoiceCase {
    int32_t format;
    int32_t width;
    int32_t pitch;
    bool use_mmx;
    bool use_sse2;
    Converter aligned;
    Converter unaligned;
};

// The published choice, which the switches select whenever AVX2 is masked off
// (cpu_features_test.cpp has the AVX2 entries beside it).
TEST(PlanConversion, ChoosesTheWidestConverterTheGeometryAllows) {
    ASSERT_TRUE(sse2_usable());  // the SSE2 rows below assume it
    struct AvxMaskedOff {
        AvxMaskedOff() { set_cpu_feature_mask(CPU_ALL & ~CPU_AVX2); }
        ~AvxMaskedOff() { set_cpu_feature_mask(CPU_ALL); }
    } masked;
    const ChoiceCase cases[] = {
        // Row copies: SSE2 only when row length and pitch are multiples of 16.
        {FORMAT_YUY2, 1920, 3840, false, true, copy_rows_sse2, copy_rows},
        {FORMAT_YUY2, 1920, 3840, true, false, copy_rows, copy_rows},
        {FORMAT_YUY2, 1004, 2008, true, true, copy_rows, copy_rows},
        {FORMAT_YUY2, 1004, 2016, true, true, copy_rows, copy_rows},  // row of 2008 bytes
        {FORMAT_YUY2, 1000, 2008, true, true, copy_rows, copy_rows},  // pitch not a multiple of 16
        {FORMAT_RGB24, 1920, 5760, true, true, copy_rows_sse2, copy_rows},
        {FORMAT_RGB24, 1000, 3008, true, true, copy_rows, copy_rows},
        {FORMAT_RGB24_FLIPPED, 1920, 5760, true, true, copy_rows_flipped_sse2, copy_rows_flipped},
        {FORMAT_RGB24_FLIPPED, 1920, 5760, true, false, copy_rows_flipped, copy_rows_flipped},
        {FORMAT_RGB24_FLIPPED, 1001, 3003, true, true, copy_rows_flipped, copy_rows_flipped},
        {FORMAT_YC48, 8, 48, false, true, copy_rows_sse2, copy_rows},
        {FORMAT_YC48, 1001, 6006, true, true, copy_rows, copy_rows},
        // YV12: SSE2 first, then MMX for widths that are multiples of 8.
        {FORMAT_YV12, 1920, 1920, false, true, yuy2_to_yv12_sse2, yuy2_to_yv12_mmx},
        {FORMAT_YV12, 1920, 1920, true, true, yuy2_to_yv12_sse2, yuy2_to_yv12_mmx},
        {FORMAT_YV12, 1928, 1928, true, false, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx},
        {FORMAT_YV12, 1928, 1936, true, true, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx},  // width not 16n
        {FORMAT_YV12, 1920, 1928, true, true, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx},  // pitch not 16n
        {FORMAT_YV12, 1920, 1928, false, true, yuy2_to_yv12, yuy2_to_yv12},
        {FORMAT_YV12, 1920, 2000, true, true, yuy2_to_yv12_sse2,
         yuy2_to_yv12_mmx},  // alignment 100
        {FORMAT_YV12, 1924, 1924, true, false, yuy2_to_yv12, yuy2_to_yv12},
        {FORMAT_YV12, 1928, 1928, false, false, yuy2_to_yv12, yuy2_to_yv12},
        {FORMAT_YV12_INTERLACED, 1920, 1920, false, true, yuy2_to_yv12_interlaced_sse2,
         yuy2_to_yv12_interlaced_mmx},
        {FORMAT_YV12_INTERLACED, 1928, 1928, true, true, yuy2_to_yv12_interlaced_mmx,
         yuy2_to_yv12_interlaced_mmx},
        {FORMAT_YV12_INTERLACED, 1924, 1936, true, true, yuy2_to_yv12_interlaced,
         yuy2_to_yv12_interlaced},
        {FORMAT_YV12_INTERLACED, 1920, 1920, false, false, yuy2_to_yv12_interlaced,
         yuy2_to_yv12_interlaced},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " width " << c.width << " pitch " << c.pitch
                     << " mmx " << c.use_mmx << " sse2 " << c.use_sse2);
        ConversionPlan plan{};
        plan.format = c.format;
        plan.width = c.width;
        plan.src_stride = c.width;
        plan.height = 1080;
        plan.pitch = c.pitch;
        plan_conversion(&plan, c.use_mmx, c.use_sse2);
        EXPECT_EQ(plan.convert_aligned, c.aligned);
        EXPECT_EQ(plan.convert_unaligned, c.unaligned);
        const FormatInfo* info = find_format(c.format);
        EXPECT_EQ(plan.host_fourcc, info->host_fourcc);
        EXPECT_EQ(plan.bytes_per_pixel, info->bytes_per_pixel);
        EXPECT_EQ(plan.multiplier, info->multiplier);
        // What plan_conversion does not own stays as the caller set it.
        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.pitch, c.pitch);
        EXPECT_EQ(plan.height, 1080);
    }
}

// Every row of the table is planned with the converters of its kind of slot
// conversion: rows of one kind share them, rows of two kinds never do.
TEST(PlanConversion, EveryRowOfTheTableHasTheConvertersOfItsKind) {
    for (const bool sse2 : {false, true}) {
        std::vector<std::pair<const FormatInfo*, ConversionPlan>> plans;
        for (const FormatInfo& row : FORMAT_TABLE) {
            SCOPED_TRACE(testing::Message() << row.read_name << " sse2 " << sse2);
            ConversionPlan plan{};
            plan.format = row.format;
            plan.width = 1920;
            plan.src_stride = 1920;
            plan.height = 1080;
            plan.pitch = 1920 * row.pitch_unit;
            plan_conversion(&plan, true, sse2);
            EXPECT_NE(plan.convert_aligned, convert_nothing);
            EXPECT_NE(plan.convert_aligned, nullptr);
            EXPECT_NE(plan.convert_unaligned, nullptr);
            for (const auto& [other, other_plan] : plans)
                EXPECT_EQ(plan.convert_aligned == other_plan.convert_aligned,
                          row.slot_conversion == other->slot_conversion)
                    << "beside " << other->read_name;
            plans.emplace_back(&row, plan);
        }
    }
}

TEST(PlanConversion, AnyOtherCodeGetsAPlanThatWritesNothing) {
    for (int32_t format : {0, FORMAT_COUNT + 1, -3}) {
        ConversionPlan plan{};
        plan.format = format;
        plan.width = 1920;
        plan.pitch = 3840;
        plan.host_fourcc = 0xDEAD;
        plan_conversion(&plan, true, true);
        EXPECT_EQ(plan.host_fourcc, 0u);
        EXPECT_EQ(plan.bytes_per_pixel, 1);
        EXPECT_EQ(plan.multiplier, 1);
        EXPECT_EQ(plan.convert_aligned, convert_nothing);
        EXPECT_EQ(plan.convert_unaligned, convert_nothing);
    }
}

TEST(Sse2Probe, AnswersYesOnThisProcessor) {
    EXPECT_TRUE(sse2_usable());
    EXPECT_TRUE(sse2_usable());  // not cached: the guard is set up and taken down again
}

void harmless_probe() {}
void illegal_instruction_probe() {
    __asm__ __volatile__("ud2");
}
// A page with no access rights; a null pointer would be caught by the
// undefined-behaviour sanitizer before it reached the processor.
volatile int* forbidden_page = nullptr;
void bad_access_probe() {
    *forbidden_page = 1;
}

int stand_in_handler_calls = 0;
void stand_in_handler(int) {
    ++stand_in_handler_calls;
}

TEST(GuardedRun, ReportsTheFaultAsAnExceptionCode) {
    EXPECT_EQ(vesk_run_guarded(harmless_probe), 0u);
    EXPECT_EQ(vesk_run_guarded(illegal_instruction_probe), STATUS_ILLEGAL_INSTRUCTION);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    forbidden_page = static_cast<volatile int*>(page);
    EXPECT_EQ(vesk_run_guarded(bad_access_probe), STATUS_ACCESS_VIOLATION);
    munmap(page, 4096);
    // The guard can be taken again after a fault.
    EXPECT_EQ(vesk_run_guarded(illegal_instruction_probe), STATUS_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(vesk_run_guarded(harmless_probe), 0u);
}

TEST(GuardedRun, PutsBackTheHandlerThatWasThereBefore) {
    struct sigaction stand_in {};
    stand_in.sa_handler = stand_in_handler;
    sigemptyset(&stand_in.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGILL, &stand_in, &before), 0);
    const DWORD code = vesk_run_guarded(illegal_instruction_probe);
    struct sigaction during {};
    sigaction(SIGILL, nullptr, &during);
    raise(SIGILL);  // reaches the stand-in only if the guard is gone
    const int calls = stand_in_handler_calls;
    sigaction(SIGILL, &before, nullptr);
    EXPECT_EQ(code, STATUS_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(during.sa_handler, stand_in_handler);
    EXPECT_EQ(calls, 1);
}

}  // namespace
