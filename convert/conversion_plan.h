// Pitch negotiation and the converter choice for a format of the table in common/.
#pragma once

#include <cstdint>

#include "common/format_table.h"
#include "converters.h"

// What the serving loop needs to convert one frame; one per serving run.
struct ConversionPlan {
    int32_t format;                // a code of the format table
    uint32_t host_fourcc;          // second argument of func_get_video_ex
    int32_t bytes_per_pixel;       // of the host frame: 3, 2 or 6
    int32_t src_stride;            // host row distance in pixels: the frame width
    int32_t height;                // rows per frame
    int32_t pitch;                 // slot row distance in bytes
    int32_t width;                 // pixels per row
    int32_t multiplier;            // 2, 3 or 1
    Converter convert_aligned;     // for a host frame on a 16-byte boundary
    Converter convert_unaligned;   // for any other host frame
    BandConverter band_aligned;    // convert_aligned for a band of rows; null for the row copies
    BandConverter band_unaligned;  // convert_unaligned for a band of rows; null likewise
};

// width * unit rounded up to the alignment (0 counts as 1); 0 when refused.
int32_t compute_pitch(int32_t width, int32_t alignment, int32_t unit);
// On success replaces *alignment_then_pitch by the pitch; else leaves it.
// Also refuses an alignment that would make the pitch shorter than a row.
bool negotiate_pitch(int32_t format, int32_t width, int32_t height, int32_t* alignment_then_pitch);
// Fills host_fourcc, bytes_per_pixel, multiplier and both converters of a plan
// whose format, width and pitch are set.
void plan_conversion(ConversionPlan* plan, bool use_mmx, bool use_sse2);
// The instruction sets plan_conversion may choose from now with these
// switches: what the capability line of a process reports.
uint32_t planned_features(bool use_mmx, bool use_sse2);
// CPUID, then one XMM instruction under a guard; not cached. False also
// while the processor-feature mask (cpu_features.h) leaves SSE2 out.
bool sse2_usable();
