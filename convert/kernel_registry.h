// The one registry of the converters that write a host frame into a slot:
// for each kind of slot conversion, its plain converter (any geometry, the
// reference every other one must equal byte for byte) and its SIMD entries,
// best first, each saying which instruction sets it needs and which geometry
// it accepts. A kind with no SIMD converter has no entries. The choice
// (plan_conversion) and the kernel checker walk the same tables. The
// YUV4MPEG2 row kernels keep their tables beside their builds (y4m_rows.h,
// y4m_input_rows.h) in the same shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/format_table.h"
#include "converters.h"

// What a converter accepts; a geometry that fits is one it writes exactly as
// the plain converter does.
struct KernelAccepts {
    int32_t width_multiple;      // pixels per row: a multiple of this
    int32_t row_bytes_multiple;  // bytes per slot row (width × pitch unit) and the pitch,
                                 // and the host row distance: multiples of this
    bool aligned_frame_only;     // host frame and slot must start on a 16-byte boundary
};

struct ConverterEntry {
    const char* name;       // the converter's own name
    uint32_t features;      // every CPU_* bit it needs
    KernelAccepts accepts;  // the geometry it accepts
    Converter convert;
    BandConverter convert_band;  // the same kernel for a band of rows; null for the row copies
};

struct ConverterFamily {
    SlotConversion conversion;
    const char* name;                         // for the checker's tables
    const char* plain_name;                   // the plain converter's name
    Converter plain;                          // any geometry: the reference
    BandConverter plain_band;                 // its band of rows; null for the row copies
    std::span<const ConverterEntry> entries;  // best first; empty when none
};

// Every kind of slot conversion, each once.
std::span<const ConverterFamily> converter_families();
// The family of a kind; null for a kind the registry does not know.
const ConverterFamily* converter_family(SlotConversion conversion);

// The geometry of one conversion, as a plan sees it.
struct ConverterGeometry {
    int32_t width;       // pixels per row
    uint32_t row_bytes;  // width × the format's pitch unit
    int32_t pitch;       // slot row distance in bytes
};

// True when `entry` accepts the geometry; `aligned_frame` says whether the
// frames it will get start on a 16-byte boundary.
bool converter_accepts(const ConverterEntry& entry, const ConverterGeometry& geometry,
                       bool aligned_frame);
// The first entry of the family that `features` allow and that accepts the
// geometry; null when only the plain converter does.
const ConverterEntry* pick_converter(const ConverterFamily& family, uint32_t features,
                                     const ConverterGeometry& geometry, bool aligned_frame);
