// Whether the SSE2 converters may run: the processor must have SSE2 and the
// operating system must save the XMM registers across task switches. A system
// that does not leaves them disabled, and the first XMM instruction faults as
// an illegal instruction, so the probe executes one under a guard.
#include <cpuid.h>

#include "conversion_plan.h"
#include "win32.h"

namespace {

constexpr unsigned CPUID_FEATURES_LEAF = 1;
constexpr unsigned EDX_SSE2_BIT = 1u << 26;

bool processor_has_sse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(CPUID_FEATURES_LEAF, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & EDX_SSE2_BIT) != 0;
}

// Written in assembly so this file needs no SSE flags: the compiler must not
// use XMM registers anywhere else in it.
__attribute__((noinline)) void clear_xmm0() {
    __asm__ __volatile__("xorps %%xmm0, %%xmm0" ::: "memory");
}

}  // namespace

bool sse2_usable() {
    if (!processor_has_sse2()) return false;
    // Any fault other than an illegal instruction says nothing against the
    // XMM registers themselves.
    return vesk_run_guarded(clear_xmm0) != STATUS_ILLEGAL_INSTRUCTION;
}
