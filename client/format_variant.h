// The constants that make one client source into two plug-ins. The build
// defines VESK_CLIENT_YUY2 or VESK_CLIENT_YC48 for each; nothing else differs.
// The pixel layout the plug-in hands on is the format table's row.
#pragma once

#include <cstdint>

#include "common/format_table.h"
#include "win32.h"

struct FormatVariant {
    int32_t format;           // sent with WM_SRV_CONNECT
    WORD bit_count;           // biBitCount
    DWORD fourcc;             // biCompression and INPUT_INFO handler
    const char* name;         // plug-in name
    const char* information;  // information text
};

// The variant of the table row for `format`, with the plug-in's texts.
constexpr FormatVariant make_variant(int32_t format, const char* name, const char* information) {
    const FormatInfo& info = *find_format(format);
    return {format, static_cast<WORD>(8 * info.bytes_per_pixel), info.host_fourcc, name,
            information};
}

// The information texts are the plug-ins' own wording, which editors show in
// their plug-in lists: their "version 0.5" is not the package's version
// (PROJECT_VERSION, which `vesk --version` and the Windows ZIP carry).
#if defined(VESK_CLIENT_YUY2)
constexpr FormatVariant FORMAT_VARIANT = make_variant(
    FORMAT_YUY2, "vesk_srv client (YUY2)", "vesk_srv client (YUY2) version 0.5 By Orrin");
#elif defined(VESK_CLIENT_YC48)
constexpr FormatVariant FORMAT_VARIANT = make_variant(
    FORMAT_YC48, "vesk_srv client (YC48)", "vesk_srv client (YC48) version 0.5 By Orrin");
#else
#error "define VESK_CLIENT_YUY2 or VESK_CLIENT_YC48"
#endif
