// Format codes, the format table, pitch negotiation and the converter choice.
#pragma once

#include <cstdint>

#include "converters.h"

constexpr int32_t FORMAT_RGB24 = 1;
constexpr int32_t FORMAT_RGB24_FLIPPED = 2;
constexpr int32_t FORMAT_YUY2 = 3;
constexpr int32_t FORMAT_YV12 = 4;
constexpr int32_t FORMAT_YV12_INTERLACED = 5;
constexpr int32_t FORMAT_YC48 = 6;

// One row of the format table.
struct FormatInfo {
    int32_t format;            // code 1 to 6
    uint32_t host_fourcc;      // asked of the host: 0 (RGB24), YUY2 or YC48
    int32_t bytes_per_pixel;   // of the host frame
    int32_t pitch_unit;        // bytes per pixel in a slot row (1 for the YV12 luma plane)
    bool needs_even_width;
    bool needs_even_height;
    int32_t multiplier;        // slots of this format in the room of one YC48 slot
};

// The row for a code 1 to 6; null for any other code.
const FormatInfo* find_format(int32_t format);

// What the serving loop needs to convert one frame; one per serving run.
struct ConversionPlan {
    int32_t format;              // format code 1 to 6
    uint32_t host_fourcc;        // second argument of func_get_video_ex
    int32_t bytes_per_pixel;     // of the host frame: 3, 2 or 6
    int32_t src_stride;          // host row distance in pixels: the frame width
    int32_t height;              // rows per frame
    int32_t pitch;               // slot row distance in bytes
    int32_t width;               // pixels per row
    int32_t multiplier;          // 2, 3 or 1
    Converter convert_aligned;   // for a host frame on a 16-byte boundary
    Converter convert_unaligned; // for any other host frame
};

// width * unit rounded up to the alignment (0 counts as 1); 0 when refused.
int32_t compute_pitch(int32_t width, int32_t alignment, int32_t unit);
// On success replaces *alignment_then_pitch by the pitch; else leaves it.
// Also refuses an alignment that would make the pitch shorter than a row.
bool negotiate_pitch(int32_t format, int32_t width, int32_t height, int32_t* alignment_then_pitch);
// Bytes a converter writes into a slot: height * pitch, and half as much
// again for the two chroma planes of the YV12 kinds.
int64_t converted_frame_bytes(int32_t format, int32_t height, int32_t pitch);
// Fills host_fourcc, bytes_per_pixel, multiplier and both converters of a plan
// whose format, width and pitch are set.
void plan_conversion(ConversionPlan* plan, bool use_mmx, bool use_sse2);
// CPUID, then one XMM instruction under a guard; not cached.
bool sse2_usable();
