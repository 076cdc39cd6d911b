// The one place that chooses converters: the widest loop the processor and
// the frame's geometry allow, with no tail handling anywhere.
#include "conversion_plan.h"

#include <algorithm>
#include <iterator>

namespace {

// The converters of one kind of SlotConversion. A new kind is its kernels
// (one file per instruction set) and one entry here.
struct ConverterChoice {
    SlotConversion conversion;
    Converter sse2_aligned;    // rows fit 16-byte blocks and the frame is aligned
    Converter sse2_unaligned;  // rows fit 16-byte blocks, frame anywhere
    Converter mmx;             // width a multiple of 8, MMX allowed; null when none
    Converter plain;           // anything else
};

// The MMX YV12 kernels serve unaligned frames even where MMX was not asked
// for: they are only ever chosen next to SSE2, which implies MMX.
constexpr ConverterChoice CHOICES[] = {
    {SlotConversion::Copy, copy_rows_sse2, copy_rows, nullptr, copy_rows},
    {SlotConversion::CopyFlipped, copy_rows_flipped_sse2, copy_rows_flipped, nullptr,
     copy_rows_flipped},
    {SlotConversion::Yuy2ToYv12, yuy2_to_yv12_sse2, yuy2_to_yv12_mmx, yuy2_to_yv12_mmx,
     yuy2_to_yv12},
    {SlotConversion::Yuy2ToYv12PerField, yuy2_to_yv12_interlaced_sse2, yuy2_to_yv12_interlaced_mmx,
     yuy2_to_yv12_interlaced_mmx, yuy2_to_yv12_interlaced},
};

constexpr const ConverterChoice* choice_for(SlotConversion conversion) {
    for (const ConverterChoice& choice : CHOICES) {
        if (choice.conversion == conversion) return &choice;
    }
    return nullptr;
}

// Every row of the format table has its converters.
static_assert(std::all_of(std::begin(FORMAT_TABLE), std::end(FORMAT_TABLE),
                          [](const FormatInfo& row) {
                              return choice_for(row.slot_conversion) != nullptr;
                          }));

}  // namespace

void plan_conversion(ConversionPlan* plan, bool use_mmx, bool use_sse2) {
    const bool sse2 = sse2_usable() && use_sse2;
    const FormatInfo* info = find_format(plan->format);
    const ConverterChoice* choice = info != nullptr ? choice_for(info->slot_conversion) : nullptr;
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
