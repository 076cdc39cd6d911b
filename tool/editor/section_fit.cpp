#include "section_fit.h"

#include <cstring>

#include "common/section_size.h"
#include "win32.h"

std::string section_refusal(const std::string& savefile, int width, int height,
                            int32_t buffer_count) {
    const char* name = PathFindFileNameA(savefile.c_str());
    const uint32_t name_length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
    if (section_size_for(name_length, width, height, buffer_count) != 0) return {};
    // The size the section would need, in 64 bits: the sides are at most
    // 65536 and the count at most 32, so nothing wraps.
    const uint64_t slot =
        creation_slot_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    const uint64_t count = static_cast<uint64_t>(buffer_count);
    const uint64_t needed =
        slot * count +
        slot_area_offset_for(slot_offsets_offset_for(name_length), MAX_SLOT_MULTIPLIER * count);
    const std::string buffers =
        std::to_string(buffer_count) + (buffer_count == 1 ? " buffer" : " buffers");
    std::string reason = "a " + std::to_string(width) + "x" + std::to_string(height) +
                         " clip with " + buffers + " needs a serving section of " +
                         std::to_string(needed) + " bytes, and a section holds at most " +
                         std::to_string(MAX_SECTION_SIZE) + " (4 GiB - 1); ";
    // One buffer is the least; say so when even that is too much.
    const uint64_t one_buffer =
        slot + slot_area_offset_for(slot_offsets_offset_for(name_length), MAX_SLOT_MULTIPLIER);
    reason += one_buffer <= MAX_SECTION_SIZE && buffer_count > 1
                  ? "use fewer --buffers or a smaller frame"
                  : "use a smaller frame";
    return reason;
}
