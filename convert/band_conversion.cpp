#include "band_conversion.h"

namespace {

// The first of `units` rows (or row pairs) that band `band` of `count` takes.
int32_t band_start(int32_t units, int32_t band, int32_t count) {
    return static_cast<int32_t>(int64_t{units} * band / count);
}

}  // namespace

int32_t conversion_band_count(const ConversionPlan& plan, uint32_t processors) {
    if (int64_t{plan.width} * plan.height < BAND_MIN_PIXELS || processors < 2) return 1;
    // Bands of the YV12 kinds need their band converter; the copies need none.
    const FormatInfo* info = find_format(plan.format);
    if (info == nullptr) return 1;
    if (info->size_rule == SizeRule::RowsAndChromaPlanes &&
        (plan.band_aligned == nullptr || plan.band_unaligned == nullptr))
        return 1;
    return processors < static_cast<uint32_t>(MAX_CONVERSION_BANDS)
               ? static_cast<int32_t>(processors)
               : MAX_CONVERSION_BANDS;
}

void convert_band(const ConversionPlan& plan, uint8_t* destination, const uint8_t* source,
                  bool aligned, int32_t band, int32_t band_count) {
    const Converter whole = aligned ? plan.convert_aligned : plan.convert_unaligned;
    const BandConverter part = aligned ? plan.band_aligned : plan.band_unaligned;
    const int32_t height = plan.height;
    if (band_count <= 1 || height <= 0) {
        if (band == 0)
            whole(destination, source, plan.bytes_per_pixel, height, plan.width, plan.src_stride,
                  plan.pitch);
        return;
    }
    const FormatInfo* info = find_format(plan.format);
    if (info == nullptr) return;
    if (info->size_rule == SizeRule::RowsAndChromaPlanes) {
        // The filter's taps and the planes' places come from the whole frame.
        const int32_t pairs = height / 2;
        part(destination, source, plan.bytes_per_pixel, height, plan.width, plan.src_stride,
             plan.pitch, band_start(pairs, band, band_count),
             band_start(pairs, band + 1, band_count));
        return;
    }
    // A band of a row copy is a frame of fewer rows. A flipped one takes its
    // rows from the other end of the host frame.
    const int32_t first = band_start(height, band, band_count);
    const int32_t end = band_start(height, band + 1, band_count);
    const uint32_t source_row_bytes =
        static_cast<uint32_t>(plan.bytes_per_pixel) * static_cast<uint32_t>(plan.src_stride);
    const int32_t source_first =
        info->slot_conversion == SlotConversion::CopyFlipped ? height - end : first;
    whole(destination + static_cast<uint32_t>(first) * static_cast<uint32_t>(plan.pitch),
          source + static_cast<uint32_t>(source_first) * source_row_bytes, plan.bytes_per_pixel,
          end - first, plan.width, plan.src_stride, plan.pitch);
}
