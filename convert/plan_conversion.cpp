// The one place that chooses converters: the widest loop the processor, the
// settings and the frame's geometry allow, from the registry's tables, with
// the processor's features asked afresh at every plan.
#include "conversion_plan.h"

#include "cpu_features.h"
#include "kernel_registry.h"

namespace {

// What the plug-in's switches, the environment and the process mask allow
// now. SSE2 and what comes after it also need the guarded probe, which runs
// at every plan.
uint32_t features_for(bool use_mmx, bool use_sse2) {
    uint32_t features = cpu_features() & cpu_settings_mask(use_mmx, use_sse2);
    if ((features & CPU_SSE2_AND_LATER) != 0 && !sse2_usable()) features &= ~CPU_SSE2_AND_LATER;
    return features;
}

Converter converter_of(const ConverterEntry* entry, const ConverterFamily& family) {
    return entry != nullptr ? entry->convert : family.plain;
}

BandConverter band_converter_of(const ConverterEntry* entry, const ConverterFamily& family) {
    return entry != nullptr ? entry->convert_band : family.plain_band;
}

}  // namespace

void plan_conversion(ConversionPlan* plan, bool use_mmx, bool use_sse2) {
    const FormatInfo* info = find_format(plan->format);
    const ConverterFamily* family =
        info != nullptr ? converter_family(info->slot_conversion) : nullptr;
    if (info == nullptr || family == nullptr) {
        plan->host_fourcc = 0;
        plan->bytes_per_pixel = 1;
        plan->multiplier = 1;
        plan->convert_aligned = convert_nothing;
        plan->convert_unaligned = convert_nothing;
        plan->band_aligned = nullptr;
        plan->band_unaligned = nullptr;
        return;
    }
    plan->host_fourcc = info->host_fourcc;
    plan->bytes_per_pixel = info->bytes_per_pixel;
    plan->multiplier = info->multiplier;

    const ConverterGeometry geometry = {
        plan->width, static_cast<uint32_t>(plan->width) * static_cast<uint32_t>(info->pitch_unit),
        plan->pitch};
    const uint32_t features = features_for(use_mmx, use_sse2);
    const ConverterEntry* aligned = pick_converter(*family, features, geometry, true);
    // Beside an SSE2 converter the MMX one serves the unaligned frames
    // whatever the MMX switch says: SSE2 implies MMX.
    uint32_t unaligned_features = features;
    if (aligned != nullptr && (aligned->features & CPU_SSE2_AND_LATER) != 0)
        unaligned_features |= cpu_features_detected() & CPU_MMX;
    const ConverterEntry* unaligned = pick_converter(*family, unaligned_features, geometry, false);
    plan->convert_aligned = converter_of(aligned, *family);
    plan->convert_unaligned = converter_of(unaligned, *family);
    plan->band_aligned = band_converter_of(aligned, *family);
    plan->band_unaligned = band_converter_of(unaligned, *family);
}

uint32_t planned_features(bool use_mmx, bool use_sse2) {
    return features_for(use_mmx, use_sse2);
}
