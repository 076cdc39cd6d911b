// The one answer to "may this process use that instruction set?" for every
// kernel family of the project: the converters of the output plug-in and the
// tool's YUV4MPEG2 row kernels alike. A flag word of what the processor and
// the operating system allow, lowered by three things that every process
// applies alike, each time a kernel is chosen: the plug-in's settings (its
// MMX and SSE2 switches), the environment (VESK_CPU=plain|mmx|sse2|avx2, the
// highest level allowed) and the process mask that tests and options set.
#pragma once

#include <cstdint>
#include <string>

// One bit per instruction set a kernel may be built for.
constexpr uint32_t CPU_SSE2 = 1u << 0;
constexpr uint32_t CPU_SSSE3 = 1u << 1;
constexpr uint32_t CPU_SSE41 = 1u << 2;  // SSE4.1
constexpr uint32_t CPU_AVX2 = 1u << 3;   // with the YMM registers saved by the system
constexpr uint32_t CPU_MMX = 1u << 4;
constexpr uint32_t CPU_ALL = CPU_MMX | CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2;

// Everything from SSE2 up: what the settings' SSE2 switch takes away (every
// kernel on the XMM or YMM registers).
constexpr uint32_t CPU_SSE2_AND_LATER = CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2;

// The environment variable that names the highest level a process may use.
constexpr char CPU_ENVIRONMENT_VARIABLE[] = "VESK_CPU";

// What the processor and the system allow, detected once per process.
uint32_t cpu_features_detected();
// The detected features within the process mask and VESK_CPU, read afresh at
// each call: what kernels may use now.
uint32_t cpu_features();
// True when every feature of `wanted` may be used now.
bool cpu_allows(uint32_t wanted);
// Restricts cpu_features() to `mask` for the whole process (CPU_ALL lifts the
// restriction); answers the mask it replaces. Tests use it to force a plainer
// level; every kernel choice made after it follows it.
uint32_t set_cpu_feature_mask(uint32_t mask);

// The features a level name allows: "plain", "mmx", "sse2" or "avx2" (each
// level with everything below it). False for any other name.
bool cpu_level_mask(const char* name, uint32_t* mask);
// What VESK_CPU allows now: CPU_ALL when unset or empty. *known (when given)
// says whether a set value was a level name; an unknown one restricts nothing.
uint32_t cpu_environment_mask(bool* known = nullptr);
// What the plug-in's two switches allow: use_sse2 off takes SSE2 and every
// later set away, use_mmx off takes MMX away.
uint32_t cpu_settings_mask(bool use_mmx, bool use_sse2);

// The features as x264 names them, in order, separated by spaces ("MMX SSE2
// SSSE3 SSE4.1 AVX2"); "none" when there are none.
std::string cpu_feature_names(uint32_t features);
// The highest level of `features` as VESK_CPU names it: "avx2", "sse2",
// "mmx" or "plain".
const char* cpu_level_name(uint32_t features);
// The line `vesk serve` and `vesk read` print: "using cpu capabilities: ..."
// with the level their kernels use.
std::string cpu_capability_line(uint32_t features);
