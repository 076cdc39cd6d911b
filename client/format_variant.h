// The constants that make one client source into two plug-ins. The build
// defines VESK_CLIENT_YUY2 or VESK_CLIENT_YC48 for each; nothing else differs.
#pragma once

#include <cstdint>

#include "common/section_layout.h"
#include "convert/conversion_plan.h"

struct FormatVariant {
    int32_t format;           // sent with WM_SRV_CONNECT
    WORD bit_count;           // biBitCount
    DWORD fourcc;             // biCompression and INPUT_INFO handler
    const char* name;         // plug-in name
    const char* information;  // information text
};

#if defined(VESK_CLIENT_YUY2)
constexpr FormatVariant FORMAT_VARIANT = {FORMAT_YUY2, 16, FOURCC_YUY2, "vesk_srv client (YUY2)",
                                          "vesk_srv client (YUY2) version 0.5 By Orrin"};
#elif defined(VESK_CLIENT_YC48)
constexpr FormatVariant FORMAT_VARIANT = {FORMAT_YC48, 48, FOURCC_YC48, "vesk_srv client (YC48)",
                                          "vesk_srv client (YC48) version 0.5 By Orrin"};
#else
#error "define VESK_CLIENT_YUY2 or VESK_CLIENT_YC48"
#endif
