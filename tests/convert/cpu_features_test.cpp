// The one processor-feature check: what it detects on this machine, and the
// mask that forces plainer kernels on the converters as on every other family.
#include <gtest/gtest.h>

#include <cpuid.h>

#include "convert/conversion_plan.h"
#include "convert/converters.h"
#include "convert/cpu_features.h"

namespace {

class CpuFeatures : public testing::Test {
  protected:
    void TearDown() override { set_cpu_feature_mask(CPU_ALL); }
};

TEST_F(CpuFeatures, DetectsWhatCpuidReportsOnThisProcessor) {
    const uint32_t detected = cpu_features_detected();
    EXPECT_NE(detected & CPU_SSE2, 0u);  // every x86-64 processor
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
    for (const uint32_t mask : {CPU_ALL, uint32_t{0}}) {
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
            EXPECT_EQ(sse2_chosen, mask != 0) << "format " << c.format << " mask " << mask;
        }
    }
}

}  // namespace
