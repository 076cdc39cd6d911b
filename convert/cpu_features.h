// The one answer to "may this process use that instruction set?" for every
// kernel family of the project: the converters of the output plug-in and the
// tool's YUV4MPEG2 row kernels alike. A flag word of what the processor and
// the operating system allow, restricted by a mask that settings and tests
// lower to force a plainer level.
#pragma once

#include <cstdint>

// One bit per instruction-set level a kernel may be built for.
constexpr uint32_t CPU_SSE2 = 1u << 0;
constexpr uint32_t CPU_SSSE3 = 1u << 1;
constexpr uint32_t CPU_SSE41 = 1u << 2;  // SSE4.1
constexpr uint32_t CPU_AVX2 = 1u << 3;   // with the YMM registers saved by the system
constexpr uint32_t CPU_ALL = CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2;

// What the processor and the system allow, detected once per process.
uint32_t cpu_features_detected();
// The detected features within the mask: what kernels may use now.
uint32_t cpu_features();
// True when every feature of `wanted` may be used now.
bool cpu_allows(uint32_t wanted);
// Restricts cpu_features() to `mask` for the whole process (CPU_ALL lifts the
// restriction); answers the mask it replaces. Tests and options use it to
// force a plainer kernel level; kernels chosen once at start keep their
// choice, so a mask is set before the first frame.
uint32_t set_cpu_feature_mask(uint32_t mask);
