// CPUID says what the processor has; the operating system must also save the
// registers an extension uses across task switches, or its first instruction
// faults. For SSE2 that is checked by running one XMM instruction under a
// guard (a system old enough not to save XMM is not asked by XGETBV); for AVX2
// XGETBV says whether the system saves the XMM and YMM state.
#include "cpu_features.h"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "conversion_plan.h"
#include "vesk_win32_ext.h"

namespace {

constexpr unsigned LEAF_FEATURES = 1;
constexpr unsigned LEAF_EXTENDED_FEATURES = 7;
constexpr unsigned EDX_MMX = 1u << 23;
constexpr unsigned EDX_SSE2 = 1u << 26;
constexpr unsigned ECX_SSSE3 = 1u << 9;
constexpr unsigned ECX_SSE41 = 1u << 19;
constexpr unsigned ECX_OSXSAVE = 1u << 27;
constexpr unsigned ECX_AVX = 1u << 28;
constexpr unsigned EBX_AVX2 = 1u << 5;
constexpr unsigned XCR0_XMM_AND_YMM = 0x6;

std::atomic<uint32_t> g_mask{CPU_ALL};

struct LevelName {
    const char* name;
    uint32_t features;  // the level and everything below it
};

constexpr LevelName LEVELS[] = {
    {"plain", 0},
    {"mmx", CPU_MMX},
    {"sse2", CPU_MMX | CPU_SSE2},
    {"avx2", CPU_ALL},
};

struct FeatureName {
    uint32_t feature;
    const char* name;
};

constexpr FeatureName FEATURE_NAMES[] = {
    {CPU_MMX, "MMX"},      {CPU_SSE2, "SSE2"}, {CPU_SSSE3, "SSSE3"},
    {CPU_SSE41, "SSE4.1"}, {CPU_AVX2, "AVX2"},
};

bool processor_has_sse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(LEAF_FEATURES, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & EDX_SSE2) != 0;
}

// Written in assembly so this file needs no SSE flags: the compiler must not
// use XMM registers anywhere else in it.
__attribute__((noinline)) void clear_xmm0() {
    __asm__ __volatile__("xorps %%xmm0, %%xmm0" ::: "memory");
}

// Any fault other than an illegal instruction says nothing against the XMM
// registers themselves.
bool system_runs_sse2() {
    return vesk_run_guarded(clear_xmm0) != STATUS_ILLEGAL_INSTRUCTION;
}

// Only called when CPUID reports OSXSAVE, which makes XGETBV legal.
uint32_t extended_state_enabled() {
    uint32_t low = 0, high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

uint32_t detect() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(LEAF_FEATURES, &eax, &ebx, &ecx, &edx) == 0) return 0;
    // The MMX registers are the x87 ones: no system support to ask about.
    uint32_t features = (edx & EDX_MMX) != 0 ? CPU_MMX : 0;
    if (!processor_has_sse2() || !system_runs_sse2()) return features;
    features |= CPU_SSE2;
    if ((ecx & ECX_SSSE3) != 0) features |= CPU_SSSE3;
    if ((ecx & ECX_SSE41) != 0) features |= CPU_SSE41;
    const bool avx_state = (ecx & ECX_OSXSAVE) != 0 && (ecx & ECX_AVX) != 0 &&
                           (extended_state_enabled() & XCR0_XMM_AND_YMM) == XCR0_XMM_AND_YMM;
    unsigned ebx7 = 0;
    if (avx_state && __get_cpuid_count(LEAF_EXTENDED_FEATURES, 0, &eax, &ebx7, &ecx, &edx) != 0 &&
        (ebx7 & EBX_AVX2) != 0) {
        features |= CPU_AVX2;
    }
    return features;
}

}  // namespace

uint32_t cpu_features_detected() {
    static const uint32_t detected = detect();
    return detected;
}

uint32_t cpu_features() {
    return cpu_features_detected() & g_mask.load(std::memory_order_relaxed) &
           cpu_environment_mask();
}

bool cpu_allows(uint32_t wanted) {
    return (cpu_features() & wanted) == wanted;
}

uint32_t set_cpu_feature_mask(uint32_t mask) {
    return g_mask.exchange(mask & CPU_ALL);
}

bool cpu_level_mask(const char* name, uint32_t* mask) {
    for (const LevelName& level : LEVELS) {
        if (std::strcmp(level.name, name) == 0) {
            *mask = level.features;
            return true;
        }
    }
    return false;
}

uint32_t cpu_environment_mask(bool* known) {
    if (known != nullptr) *known = true;
    const char* value = std::getenv(CPU_ENVIRONMENT_VARIABLE);
    if (value == nullptr || *value == '\0') return CPU_ALL;
    uint32_t mask = CPU_ALL;
    if (!cpu_level_mask(value, &mask) && known != nullptr) *known = false;
    return mask;
}

uint32_t cpu_settings_mask(bool use_mmx, bool use_sse2) {
    uint32_t mask = CPU_ALL;
    if (!use_sse2) mask &= ~CPU_SSE2_AND_LATER;
    if (!use_mmx) mask &= ~CPU_MMX;
    return mask;
}

std::string cpu_feature_names(uint32_t features) {
    std::string names;
    for (const FeatureName& feature : FEATURE_NAMES) {
        if ((features & feature.feature) == 0) continue;
        if (!names.empty()) names += ' ';
        names += feature.name;
    }
    return names.empty() ? "none" : names;
}

const char* cpu_level_name(uint32_t features) {
    if ((features & CPU_AVX2) != 0) return "avx2";
    if ((features & CPU_SSE2) != 0) return "sse2";
    if ((features & CPU_MMX) != 0) return "mmx";
    return "plain";
}

std::string cpu_capability_line(uint32_t features) {
    return std::string("using cpu capabilities: ") + cpu_feature_names(features) + " (kernels " +
           cpu_level_name(features) + ")";
}

// The converters' probe runs afresh at every carve, as the converter choice
// has always asked; the masks apply to it as to every other kernel family.
bool sse2_usable() {
    if ((g_mask.load(std::memory_order_relaxed) & cpu_environment_mask() & CPU_SSE2) == 0)
        return false;
    return processor_has_sse2() && system_runs_sse2();
}
