// The six formats a client may ask for: what the host is asked for, how wide
// a pixel is on each side, the geometry each needs and how many of its slots
// take the room of one YC48 slot.
#include "common/section_layout.h"
#include "conversion_plan.h"

namespace {

constexpr FormatInfo FORMAT_TABLE[] = {
    // format, host_fourcc, bytes_per_pixel, pitch_unit, even width, even height, multiplier
    {FORMAT_RGB24, 0, 3, 3, false, false, 2},
    {FORMAT_RGB24_FLIPPED, 0, 3, 3, false, false, 2},
    {FORMAT_YUY2, FOURCC_YUY2, 2, 2, true, false, 3},
    {FORMAT_YV12, FOURCC_YUY2, 2, 1, true, true, 3},
    {FORMAT_YV12_INTERLACED, FOURCC_YUY2, 2, 1, true, true, 3},
    {FORMAT_YC48, FOURCC_YC48, 6, 6, false, false, 1},
};

static_assert(sizeof(FORMAT_TABLE) / sizeof(FORMAT_TABLE[0]) == FORMAT_YC48);

}  // namespace

const FormatInfo* find_format(int32_t format) {
    for (const FormatInfo& info : FORMAT_TABLE) {
        if (info.format == format) return &info;
    }
    return nullptr;
}
