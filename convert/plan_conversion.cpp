// The one place that chooses converters: the widest loop the processor and
// the frame's geometry allow, with no tail handling anywhere.
#include "conversion_plan.h"

namespace {

struct ConverterChoice {
    Converter sse2_aligned;    // rows fit 16-byte blocks and the frame is aligned
    Converter sse2_unaligned;  // rows fit 16-byte blocks, frame anywhere
    Converter mmx;             // width a multiple of 8, MMX allowed; null when none
    Converter plain;           // anything else
};

const ConverterChoice* choice_for(int32_t format) {
    static const ConverterChoice copies = {copy_rows_sse2, copy_rows, nullptr, copy_rows};
    static const ConverterChoice flipped = {copy_rows_flipped_sse2, copy_rows_flipped, nullptr,
                                            copy_rows_flipped};
    // The MMX kernel serves unaligned frames even where MMX was not asked for:
    // it is only ever chosen next to SSE2, which implies MMX.
    static const ConverterChoice yv12 = {yuy2_to_yv12_sse2, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx,
                                         yuy2_to_yv12};
    static const ConverterChoice yv12_field = {
        yuy2_to_yv12_interlaced_sse2, yuy2_to_yv12_interlaced_mmx, yuy2_to_yv12_interlaced_mmx,
        yuy2_to_yv12_interlaced};
    switch (format) {
        case FORMAT_RGB24:
        case FORMAT_YUY2:
        case FORMAT_YC48:
            return &copies;
        case FORMAT_RGB24_FLIPPED:
            return &flipped;
        case FORMAT_YV12:
            return &yv12;
        case FORMAT_YV12_INTERLACED:
            return &yv12_field;
        default:
            return nullptr;
    }
}

}  // namespace

void plan_conversion(ConversionPlan* plan, bool use_mmx, bool use_sse2) {
    const bool sse2 = sse2_usable() && use_sse2;
    const FormatInfo* info = find_format(plan->format);
    const ConverterChoice* choice = choice_for(plan->format);
    if (info == nullptr || choice == nullptr) {
        plan->host_fourcc = 0;
        plan->bytes_per_pixel = 1;
        plan->multiplier = 1;
        plan->convert_aligned = convert_nothing;
        plan->convert_unaligned = convert_nothing;
        return;
    }
    plan->host_fourcc = info->host_fourcc;
    plan->bytes_per_pixel = info->bytes_per_pixel;
    plan->multiplier = info->multiplier;

    const uint32_t row_bytes =
        static_cast<uint32_t>(plan->width) * static_cast<uint32_t>(info->pitch_unit);
    const bool rows_fit_sse2 = row_bytes % 16 == 0 && plan->pitch % 16 == 0;
    if (sse2 && rows_fit_sse2) {
        plan->convert_aligned = choice->sse2_aligned;
        plan->convert_unaligned = choice->sse2_unaligned;
    } else if (choice->mmx != nullptr && use_mmx && plan->width % 8 == 0) {
        plan->convert_aligned = choice->mmx;
        plan->convert_unaligned = choice->mmx;
    } else {
        plan->convert_aligned = choice->plain;
        plan->convert_unaligned = choice->plain;
    }
}
