// The instruction sets a command's kernels may use: the processor's, lowered
// by the output plug-in's MMX and SSE2 switches and by VESK_CPU, as the
// plug-ins lower theirs at every plan.
#pragma once

#include <cstdint>

// The switches of the stored settings block, or the plug-in's defaults (both
// on) when there is none: what `vesk read` follows.
uint32_t stored_cpu_mask();

// Lowers this process's kernels to `settings_mask` (and VESK_CPU). A VESK_CPU
// that names no level is a warning and restricts nothing.
void take_cpu_capabilities(const char* command, uint32_t settings_mask);
// Says on standard error which instruction sets the kernels use now
// ("vesk <command>: using cpu capabilities: ... (kernels <level>)").
void say_cpu_capabilities(const char* command);
