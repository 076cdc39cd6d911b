// CPUID says what the processor has; the operating system must also save the
// registers an extension uses across task switches, or its first instruction
// faults. For SSE2 that is checked by running one XMM instruction under a
// guard (a system old enough not to save XMM is not asked by XGETBV); for AVX2
// XGETBV says whether the system saves the XMM and YMM state.
#include "cpu_features.h"

#include <cpuid.h>

#include <atomic>

#include "conversion_plan.h"
#include "win32.h"

namespace {

constexpr unsigned LEAF_FEATURES = 1;
constexpr unsigned LEAF_EXTENDED_FEATURES = 7;
constexpr unsigned EDX_SSE2 = 1u << 26;
constexpr unsigned ECX_SSSE3 = 1u << 9;
constexpr unsigned ECX_SSE41 = 1u << 19;
constexpr unsigned ECX_OSXSAVE = 1u << 27;
constexpr unsigned ECX_AVX = 1u << 28;
constexpr unsigned EBX_AVX2 = 1u << 5;
constexpr unsigned XCR0_XMM_AND_YMM = 0x6;

std::atomic<uint32_t> g_mask{CPU_ALL};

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
    if (!processor_has_sse2() || !system_runs_sse2()) return 0;
    uint32_t features = CPU_SSE2;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __get_cpuid(LEAF_FEATURES, &eax, &ebx, &ecx, &edx);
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
    return cpu_features_detected() & g_mask.load(std::memory_order_relaxed);
}

bool cpu_allows(uint32_t wanted) {
    return (cpu_features() & wanted) == wanted;
}

uint32_t set_cpu_feature_mask(uint32_t mask) {
    return g_mask.exchange(mask & CPU_ALL);
}

// The converters' probe runs afresh at every carve, as the converter choice
// has always asked; the mask applies to it as to every other kernel family.
bool sse2_usable() {
    if ((g_mask.load(std::memory_order_relaxed) & CPU_SSE2) == 0) return false;
    return processor_has_sse2() && system_runs_sse2();
}
