// The one processor-feature check: what it detects on this machine, and the
// mask that forces plainer kernels on the converters as on every other family.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdlib>
#include <string>

#include "convert/conversion_plan.h"
#include "convert/converters.h"
#include "convert/cpu_features.h"

namespace {

// Restores the mask and VESK_CPU whatever a test does.
class CpuFeatures : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* value = std::getenv(CPU_ENVIRONMENT_VARIABLE)) saved_ = value;
        unsetenv(CPU_ENVIRONMENT_VARIABLE);
    }
    void TearDown() override {
        set_cpu_feature_mask(CPU_ALL);
        if (saved_.empty()) {
            unsetenv(CPU_ENVIRONMENT_VARIABLE);
        } else {
            setenv(CPU_ENVIRONMENT_VARIABLE, saved_.c_str(), 1);
        }
    }
    std::string saved_;
};

ConversionPlan planned(int32_t format, int32_t width, int32_t pitch, bool use_mmx, bool use_sse2) {
    ConversionPlan plan{};
    plan.format = format;
    plan.width = width;
    plan.src_stride = width;
    plan.height = 1080;
    plan.pitch = pitch;
    plan_conversion(&plan, use_mmx, use_sse2);
    return plan;
}

TEST_F(CpuFeatures, DetectsWhatCpuidReportsOnThisProcessor) {
    const uint32_t detected = cpu_features_detected();
    EXPECT_NE(detected & CPU_SSE2, 0u);  // every x86-64 processor
    EXPECT_NE(detected & CPU_MMX, 0u);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
    EXPECT_EQ((detected & CPU_SSSE3) != 0, (ecx & (1u << 9)) != 0);
    EXPECT_EQ((detected & CPU_SSE41) != 0, (ecx & (1u << 19)) != 0);
    // AVX2 needs the system's support beside the processor's: never more than
    // CPUID leaf 7 says.
    unsigned ebx7 = 0;
    const bool processor_avx2 =
        __get_cpuid_count(7, 0, &eax, &ebx7, &ecx, &edx) != 0 && (ebx7 & (1u << 5)) != 0;
    if (!processor_avx2) {
        EXPECT_EQ(detected & CPU_AVX2, 0u);
    }
    EXPECT_EQ(cpu_features(), detected);
    EXPECT_EQ(detected & ~CPU_ALL, 0u);
}

TEST_F(CpuFeatures, TheMaskRestrictsEveryAnswer) {
    const uint32_t detected = cpu_features_detected();
    EXPECT_EQ(set_cpu_feature_mask(CPU_SSE2), CPU_ALL);
    EXPECT_EQ(cpu_features(), detected & CPU_SSE2);
    EXPECT_FALSE(cpu_allows(CPU_AVX2));
    EXPECT_TRUE(cpu_allows(CPU_SSE2));
    EXPECT_TRUE(sse2_usable());
    EXPECT_EQ(set_cpu_feature_mask(0), CPU_SSE2);
    EXPECT_FALSE(cpu_allows(CPU_MMX));
    EXPECT_EQ(cpu_features(), 0u);
    EXPECT_FALSE(cpu_allows(CPU_SSE2));
    EXPECT_FALSE(sse2_usable());
    EXPECT_TRUE(cpu_allows(0));
    EXPECT_EQ(set_cpu_feature_mask(CPU_ALL), 0u);
    EXPECT_EQ(cpu_features(), detected);
    EXPECT_TRUE(sse2_usable());
}

// With SSE2 masked the converter choice falls back to MMX or plain loops
// exactly as when the settings forbid SSE2.
TEST_F(CpuFeatures, AMaskWithoutSse2KeepsTheConvertersOffSse2) {
    struct Case {
        int32_t format, width, pitch;
        bool use_mmx;
        Converter aligned;
    };
    const Case cases[] = {
        {FORMAT_YUY2, 1920, 3840, true, copy_rows},
        {FORMAT_RGB24_FLIPPED, 1920, 5760, true, copy_rows_flipped},
        {FORMAT_YV12, 1920, 1920, true, yuy2_to_yv12_mmx},
        {FORMAT_YV12, 1920, 1920, false, yuy2_to_yv12},
    };
    for (const uint32_t mask : {CPU_ALL, CPU_MMX}) {
        set_cpu_feature_mask(mask);
        for (const Case& c : cases) {
            ConversionPlan plan{};
            plan.format = c.format;
            plan.width = c.width;
            plan.src_stride = c.width;
            plan.height = 1080;
            plan.pitch = c.pitch;
            plan_conversion(&plan, c.use_mmx, true);
            const bool sse2_chosen = plan.convert_aligned != c.aligned;
            EXPECT_EQ(sse2_chosen, mask == CPU_ALL) << "format " << c.format << " mask " << mask;
        }
    }
}

// VESK_CPU names the highest level; each plan reads it afresh, so a process
// that lowers it between two plans gets the lower kernels in the second.
TEST_F(CpuFeatures, VeskCpuLowersEveryPlanAfterIt) {
    struct Case {
        const char* level;
        Converter copy;  // YUY2 1920 wide, aligned frames
        Converter yv12;
        Converter yv12_unaligned;
    };
    const Case cases[] = {
        {"plain", copy_rows, yuy2_to_yv12, yuy2_to_yv12},
        {"mmx", copy_rows, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx},
        {"sse2", copy_rows_sse2, yuy2_to_yv12_sse2, yuy2_to_yv12_mmx},
        {"avx2", copy_rows_avx2, yuy2_to_yv12_avx2, yuy2_to_yv12_avx2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        if (std::string(c.level) == "avx2" && (cpu_features_detected() & CPU_AVX2) == 0) continue;
        ASSERT_EQ(setenv(CPU_ENVIRONMENT_VARIABLE, c.level, 1), 0);
        const ConversionPlan copy = planned(FORMAT_YUY2, 1920, 3840, true, true);
        const ConversionPlan yv12 = planned(FORMAT_YV12, 1920, 1920, true, true);
        EXPECT_EQ(copy.convert_aligned, c.copy);
        EXPECT_EQ(yv12.convert_aligned, c.yv12);
        EXPECT_EQ(yv12.convert_unaligned, c.yv12_unaligned);
        EXPECT_EQ(std::string(cpu_level_name(cpu_features())), c.level);
    }
    // A name that is no level restricts nothing, and says so.
    ASSERT_EQ(setenv(CPU_ENVIRONMENT_VARIABLE, "sse9", 1), 0);
    bool known = true;
    EXPECT_EQ(cpu_environment_mask(&known), CPU_ALL);
    EXPECT_FALSE(known);
    EXPECT_EQ(cpu_features(), cpu_features_detected());
}

// AVX2 stands beside the published kernels: where the switches allow SSE2
// and the processor AVX2, the AVX2 converter serves aligned and unaligned
// frames of any geometry; the SSE2 switch off takes it away with SSE2, and
// the MMX switch alone does not.
TEST_F(CpuFeatures, Avx2StandsBesideThePublishedChoice) {
    if ((cpu_features_detected() & CPU_AVX2) == 0) GTEST_SKIP() << "no AVX2 here";
    struct Case {
        int32_t format, width, pitch;
        bool use_mmx, use_sse2;
        Converter both;
    };
    const Case cases[] = {
        {FORMAT_YUY2, 1920, 3840, true, true, copy_rows_avx2},
        {FORMAT_YUY2, 1001, 2002, true, true, copy_rows_avx2},
        {FORMAT_YUY2, 1920, 3840, true, false, copy_rows},
        {FORMAT_RGB24_FLIPPED, 1001, 3003, false, true, copy_rows_flipped_avx2},
        {FORMAT_YC48, 1920, 11520, false, true, copy_rows_avx2},
        {FORMAT_YV12, 1924, 1924, false, true, yuy2_to_yv12_avx2},
        {FORMAT_YV12, 1928, 1928, true, false, yuy2_to_yv12_mmx},
        {FORMAT_YV12_INTERLACED, 1920, 1920, true, true, yuy2_to_yv12_interlaced_avx2},
        {FORMAT_YV12_INTERLACED, 1920, 1920, false, false, yuy2_to_yv12_interlaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width << " mmx "
                                        << c.use_mmx << " sse2 " << c.use_sse2);
        const ConversionPlan plan = planned(c.format, c.width, c.pitch, c.use_mmx, c.use_sse2);
        EXPECT_EQ(plan.convert_aligned, c.both);
        EXPECT_EQ(plan.convert_unaligned, c.both);
    }
}

TEST_F(CpuFeatures, TheSwitchesAndLevelsNameTheirFeatures) {
    EXPECT_EQ(cpu_settings_mask(true, true), CPU_ALL);
    EXPECT_EQ(cpu_settings_mask(true, false), CPU_MMX);
    EXPECT_EQ(cpu_settings_mask(false, true), CPU_ALL & ~CPU_MMX);
    EXPECT_EQ(cpu_settings_mask(false, false), 0u);
    uint32_t mask = 0;
    EXPECT_TRUE(cpu_level_mask("sse2", &mask));
    EXPECT_EQ(mask, CPU_MMX | CPU_SSE2);
    EXPECT_FALSE(cpu_level_mask("AVX2", &mask));
    EXPECT_EQ(cpu_feature_names(CPU_ALL), "MMX SSE2 SSSE3 SSE4.1 AVX2");
    EXPECT_EQ(cpu_feature_names(0), "none");
    EXPECT_EQ(cpu_capability_line(CPU_MMX | CPU_SSE2),
              "using cpu capabilities: MMX SSE2 (kernels sse2)");
    EXPECT_EQ(planned_features(true, false) & CPU_SSE2_AND_LATER, 0u);
}

}  // namespace
