// The formats a client may ask a server for, one row each: everything the
// server, the clients and the tool know about a format apart from its
// converters. The codes and four-character codes are part of the protocol.
// A new format whose kind of slot conversion and YUV4MPEG2 mapping exist is
// its code and its row here: the converter choice (convert/plan_conversion.cpp),
// the host's layouts (tool/input/frame_source.h), the YUV4MPEG2 writer and
// `vesk read --format` with its help take it from the row, and check at
// compile time that they have what it names. A new kind is one entry in the
// table that serves it, with its kernels (README, "Where things go").
#pragma once

#include <cstdint>

// Format codes, sent with WM_SRV_CONNECT and kept in the section header.
constexpr int32_t FORMAT_RGB24 = 1;
constexpr int32_t FORMAT_RGB24_FLIPPED = 2;
constexpr int32_t FORMAT_YUY2 = 3;
constexpr int32_t FORMAT_YV12 = 4;
constexpr int32_t FORMAT_YV12_INTERLACED = 5;
constexpr int32_t FORMAT_YC48 = 6;

// Four-character codes, the little-endian value of the four letters.
constexpr uint32_t FOURCC_YUY2 = 0x32595559;
constexpr uint32_t FOURCC_YC48 = 0x38344359;

// How many bytes one frame takes in a slot.
enum class SizeRule {
    Rows,                // height rows of pitch bytes
    RowsAndChromaPlanes  // the luma rows, and half as much again for two quarter-size chroma planes
};

// How the server turns the host's frame into the slot's: each kind is one
// set of converters (convert/plan_conversion.cpp).
enum class SlotConversion {
    Copy,                // the host's rows as they are
    CopyFlipped,         // the host's rows in the other order
    Yuy2ToYv12,          // YUY2 into Y, V, U planes, the chroma filtered to half height
    Yuy2ToYv12PerField,  // the same, the chroma filtered within each field
};

// How the tool writes the format's frames as YUV4MPEG2.
enum class Y4mMapping {
    SplitPacked422,    // packed Y U Y V pairs split into three planes
    ReorderPlanar420,  // the slot's Y, V, U planes written as Y, U, V
    Widen444p16,       // YC48 scaled to 16-bit limited range
    RgbTo444,          // BGR triples through the BT.601 limited-range matrix
};

struct FormatInfo {
    int32_t format;           // its code: the rows are numbered from 1
    uint32_t host_fourcc;     // asked of the host: 0 (RGB24), YUY2 or YC48
    int32_t bytes_per_pixel;  // of the host frame
    int32_t pitch_unit;       // bytes per pixel in a slot row (1 for the YV12 luma plane)
    bool needs_even_width;
    bool needs_even_height;
    int32_t multiplier;  // slots of this format in the room of one YC48 slot
    SizeRule size_rule;
    bool rows_bottom_up;  // slot rows hold the picture bottom row first
    SlotConversion slot_conversion;
    Y4mMapping y4m_mapping;
    const char* y4m_colour;     // the YUV4MPEG2 colour-space tag
    char y4m_interlacing;       // the YUV4MPEG2 interlacing letter unless the user
                                // names the field order: 'p' progressive, 't' top first
    const char* read_name;      // the name `vesk read --format` takes
    const char* client_plugin;  // the shipped client plug-in that reads it; null: none
};

constexpr FormatInfo FORMAT_TABLE[] = {
    {FORMAT_RGB24, 0, 3, 3, false, false, 2, SizeRule::Rows, true, SlotConversion::Copy,
     Y4mMapping::RgbTo444, "C444", 'p', "rgb24", nullptr},
    {FORMAT_RGB24_FLIPPED, 0, 3, 3, false, false, 2, SizeRule::Rows, false,
     SlotConversion::CopyFlipped, Y4mMapping::RgbTo444, "C444", 'p', "rgb24-flipped", nullptr},
    {FORMAT_YUY2, FOURCC_YUY2, 2, 2, true, false, 3, SizeRule::Rows, false, SlotConversion::Copy,
     Y4mMapping::SplitPacked422, "C422", 'p', "yuy2", "vesk_cli_yuy2.aui"},
    {FORMAT_YV12, FOURCC_YUY2, 2, 1, true, true, 3, SizeRule::RowsAndChromaPlanes, false,
     SlotConversion::Yuy2ToYv12, Y4mMapping::ReorderPlanar420, "C420mpeg2", 'p', "yv12", nullptr},
    {FORMAT_YV12_INTERLACED, FOURCC_YUY2, 2, 1, true, true, 3, SizeRule::RowsAndChromaPlanes, false,
     SlotConversion::Yuy2ToYv12PerField, Y4mMapping::ReorderPlanar420, "C420mpeg2", 't',
     "yv12-interlaced", nullptr},
    {FORMAT_YC48, FOURCC_YC48, 6, 6, false, false, 1, SizeRule::Rows, false, SlotConversion::Copy,
     Y4mMapping::Widen444p16, "C444p16", 'p', "yc48", "vesk_cli_yc48.aui"},
};

// The codes are 1 to FORMAT_COUNT (checked below).
constexpr int32_t FORMAT_COUNT =
    static_cast<int32_t>(sizeof(FORMAT_TABLE) / sizeof(FORMAT_TABLE[0]));

// The row for a code of the table; null for any other code.
constexpr const FormatInfo* find_format(int32_t format) {
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (info.format == format) return &info;
    }
    return nullptr;
}

// The rule of a format that a clip of `width` x `height` breaks: a format
// whose chroma is shared by two columns (or two rows) needs an even width (or
// height). The server refuses a client's connect for it, and the client's
// failure names it.
enum class GeometryFault { None, OddWidth, OddHeight };
constexpr GeometryFault geometry_fault(const FormatInfo& info, int32_t width, int32_t height) {
    if (info.needs_even_width && width % 2 != 0) return GeometryFault::OddWidth;
    if (info.needs_even_height && height % 2 != 0) return GeometryFault::OddHeight;
    return GeometryFault::None;
}

// Bytes of one pixel of the host frame that `host_fourcc` asks for (0 for
// RGB24, as in func_get_video_ex); 0 when no format asks for it.
constexpr int32_t host_frame_bytes_per_pixel(uint32_t host_fourcc) {
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (info.host_fourcc == host_fourcc) return info.bytes_per_pixel;
    }
    return 0;
}

// Bytes of one frame in a slot of `pitch`-byte rows, by the format's size rule.
constexpr uint64_t frame_bytes_in_slot(const FormatInfo& info, uint64_t pitch, uint64_t height) {
    const uint64_t rows = pitch * height;
    return info.size_rule == SizeRule::RowsAndChromaPlanes ? rows + rows / 2 : rows;
}

// The codes are 1, 2, 3 ... in the table's order, with no gap.
static_assert([] {
    int32_t code = 0;
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (info.format != ++code) return false;
    }
    return find_format(0) == nullptr && find_format(code + 1) == nullptr;
}());
// The formats that ask the host for the same frame agree on its pixel size.
static_assert([] {
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (host_frame_bytes_per_pixel(info.host_fourcc) != info.bytes_per_pixel) return false;
    }
    return true;
}());
