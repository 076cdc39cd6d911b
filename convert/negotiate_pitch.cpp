// The row pitch of a slot for a client's format and requested alignment.
#include "conversion_plan.h"

int32_t compute_pitch(int32_t width, int32_t alignment, int32_t unit) {
    if (alignment == 0) alignment = 1;
    // 32-bit wrap-around is part of the rule; compute it without signed overflow.
    int32_t pitch =
        static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(unit));
    // Takes the sign of pitch; an alignment of -1 divides everything (and
    // INT32_MIN % -1 would trap).
    const int32_t remainder = alignment == -1 ? 0 : pitch % alignment;
    if (remainder != 0) {
        pitch =
            static_cast<int32_t>(static_cast<uint32_t>(pitch) + (static_cast<uint32_t>(alignment) -
                                                                 static_cast<uint32_t>(remainder)));
    }
    return pitch % unit == 0 ? pitch : 0;
}

bool negotiate_pitch(int32_t format, int32_t width, int32_t height, int32_t* alignment_then_pitch) {
    const FormatInfo* info = find_format(format);
    if (info == nullptr) return false;
    int32_t pitch = compute_pitch(width, *alignment_then_pitch, info->pitch_unit);
    if (geometry_fault(*info, width, height) != GeometryFault::None) pitch = 0;
    // A pitch shorter than a row would make the rows overlap in the slot
    // (a negative alignment gets there); refuse it like any other bad pitch.
    const int64_t row_bytes = static_cast<int64_t>(width) * info->pitch_unit;
    if (pitch < row_bytes) pitch = 0;
    if (pitch == 0) return false;
    *alignment_then_pitch = pitch;
    return true;
}
