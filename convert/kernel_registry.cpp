// The converter tables. The SSE2 and MMX rows are the published choice: SSE2
// where every row and both strides are multiples of 16 and the frame is
// aligned, MMX for the YV12 kinds where the width is a multiple of 8. The
// AVX2 rows stand before them and are only ever chosen where AVX2 is allowed.
#include "kernel_registry.h"

#include <algorithm>
#include <iterator>

#include "cpu_features.h"

namespace {

// Every field is 1 or false, so converter_accepts passes any width, row length, pitch and frame
// address.
constexpr KernelAccepts ANY_GEOMETRY = {1, 1, false};
// Row bytes and pitch must be multiples of 16 and the frame aligned. An RGB24 row 100 pixels wide
// has 300 bytes; 300 % 16 is 12, so it is rejected.
constexpr KernelAccepts SIXTEEN_BYTE_ROWS = {1, 16, true};
constexpr KernelAccepts SIXTEEN_PIXEL_ROWS = {16, 16, true};
// Only the width is constrained, and unaligned frames are accepted, so this geometry can serve a
// plan's unaligned frames beside an SSE2 entry.
constexpr KernelAccepts EIGHT_PIXEL_ROWS = {8, 1, false};

// Order is the preference: pick_converter returns the first entry that fits, so AVX2 is tried
// before SSE2.
constexpr ConverterEntry COPY[] = {
    {"copy_rows_avx2", CPU_AVX2, ANY_GEOMETRY, copy_rows_avx2, nullptr},
    {"copy_rows_sse2", CPU_SSE2, SIXTEEN_BYTE_ROWS, copy_rows_sse2, nullptr},
};

constexpr ConverterEntry COPY_FLIPPED[] = {
    {"copy_rows_flipped_avx2", CPU_AVX2, ANY_GEOMETRY, copy_rows_flipped_avx2, nullptr},
    {"copy_rows_flipped_sse2", CPU_SSE2, SIXTEEN_BYTE_ROWS, copy_rows_flipped_sse2, nullptr},
};

constexpr ConverterEntry YUY2_TO_YV12[] = {
    {"yuy2_to_yv12_avx2", CPU_AVX2, ANY_GEOMETRY, yuy2_to_yv12_avx2, yuy2_to_yv12_band_avx2},
    {"yuy2_to_yv12_sse2", CPU_SSE2, SIXTEEN_PIXEL_ROWS, yuy2_to_yv12_sse2, yuy2_to_yv12_band_sse2},
    {"yuy2_to_yv12_mmx", CPU_MMX, EIGHT_PIXEL_ROWS, yuy2_to_yv12_mmx, yuy2_to_yv12_band_mmx},
};

constexpr ConverterEntry YUY2_TO_YV12_PER_FIELD[] = {
    {"yuy2_to_yv12_interlaced_avx2", CPU_AVX2, ANY_GEOMETRY, yuy2_to_yv12_interlaced_avx2,
     yuy2_to_yv12_interlaced_band_avx2},
    {"yuy2_to_yv12_interlaced_sse2", CPU_SSE2, SIXTEEN_PIXEL_ROWS, yuy2_to_yv12_interlaced_sse2,
     yuy2_to_yv12_interlaced_band_sse2},
    {"yuy2_to_yv12_interlaced_mmx", CPU_MMX, EIGHT_PIXEL_ROWS, yuy2_to_yv12_interlaced_mmx,
     yuy2_to_yv12_interlaced_band_mmx},
};

// Each conversion kind appears once; a second row for the same kind would never be found, since
// family_of returns the first match.
constexpr ConverterFamily FAMILIES[] = {
    {SlotConversion::Copy, "copy", "copy_rows", copy_rows, nullptr, COPY},
    {SlotConversion::CopyFlipped, "copy_flipped", "copy_rows_flipped", copy_rows_flipped, nullptr,
     COPY_FLIPPED},
    {SlotConversion::Yuy2ToYv12, "yuy2_to_yv12", "yuy2_to_yv12", yuy2_to_yv12, yuy2_to_yv12_band,
     YUY2_TO_YV12},
    {SlotConversion::Yuy2ToYv12PerField, "yuy2_to_yv12_interlaced", "yuy2_to_yv12_interlaced",
     yuy2_to_yv12_interlaced, yuy2_to_yv12_interlaced_band, YUY2_TO_YV12_PER_FIELD},
};

// A linear scan, constexpr so the static_assert below can run it at compile time.
constexpr const ConverterFamily* family_of(SlotConversion conversion) {
    for (const ConverterFamily& family : FAMILIES) {
        if (family.conversion == conversion) return &family;
    }
    return nullptr;
}

// Every row of the format table has its converters.
static_assert(std::all_of(std::begin(FORMAT_TABLE), std::end(FORMAT_TABLE),
                          [](const FormatInfo& row) {
                              // A format row whose slot conversion has no family stops the build
                              // here.
                              return family_of(row.slot_conversion) != nullptr;
                          }));

}  // namespace

std::span<const ConverterFamily> converter_families() {
    return FAMILIES;
}

const ConverterFamily* converter_family(SlotConversion conversion) {
    return family_of(conversion);
}

// width is tested against width_multiple; row_bytes and pitch are both tested against
// row_bytes_multiple.
bool converter_accepts(const ConverterEntry& entry, const ConverterGeometry& geometry,
                       bool aligned_frame) {
    const KernelAccepts& accepts = entry.accepts;
    if (accepts.aligned_frame_only && !aligned_frame) return false;
    const auto multiple = static_cast<uint32_t>(accepts.row_bytes_multiple);
    return geometry.width % accepts.width_multiple == 0 && geometry.row_bytes % multiple == 0 &&
           static_cast<uint32_t>(geometry.pitch) % multiple == 0;
}

// An entry needs every one of its feature bits. For YUY2 to YV12 with MMX and SSE2 allowed and
// width 24, AVX2 lacks its bit, SSE2 fails 24 % 16, and MMX is chosen.
const ConverterEntry* pick_converter(const ConverterFamily& family, uint32_t features,
                                     const ConverterGeometry& geometry, bool aligned_frame) {
    for (const ConverterEntry& entry : family.entries) {
        if ((features & entry.features) == entry.features &&
            converter_accepts(entry, geometry, aligned_frame))
            return &entry;
    }
    // Null tells the caller to fall back to the family's plain converter.
    return nullptr;
}
