#include "section_fit.h"

#include <cstring>

#include "common/section_size.h"
#include "tool/platform/host_platform.h"
#include "win32.h"

namespace {

std::string clip_text(int width, int height, int32_t buffer_count) {
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " clip with " +
           std::to_string(buffer_count) + (buffer_count == 1 ? " buffer" : " buffers");
}

// The size the serving section would need, in 64 bits, past 4 GiB too: the
// sides are at most 65536 and the count at most 32, so nothing wraps. The
// published size, and when that alone fits, the write counters after it that
// pushed the section past 4 GiB (serving_section_size_for).
uint64_t needed_size(uint32_t name_length, int width, int height, int32_t buffer_count) {
    const uint64_t slot =
        creation_slot_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    const uint64_t count = static_cast<uint64_t>(buffer_count);
    const uint64_t published =
        slot * count +
        slot_area_offset_for(slot_offsets_offset_for(name_length), MAX_SLOT_MULTIPLIER * count);
    return published > MAX_SECTION_SIZE
               ? published
               : published + write_counter_table_bytes(MAX_SLOT_MULTIPLIER * count);
}

}  // namespace

std::string section_refusal(const std::string& savefile, int width, int height,
                            int32_t buffer_count) {
    const char* name = PathFindFileNameA(savefile.c_str());
    const uint32_t name_length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
    const uint64_t size = serving_section_size_for(name_length, width, height, buffer_count);
    if (size != 0) {
        // The plug-in maps the whole section into this process, and fails
        // without a word when it cannot: a 32-bit process seldom has the room
        // for a section of 2 GiB or more.
        if (address_space_holds(size)) return {};
        return clip_text(width, height, buffer_count) + " needs a serving section of " +
               std::to_string(size) + " bytes, more than this " +
               std::to_string(sizeof(void*) * 8) +
               "-bit process has free in one piece to map; use fewer --buffers or a smaller "
               "frame";
    }
    std::string reason = clip_text(width, height, buffer_count) + " needs a serving section of " +
                         std::to_string(needed_size(name_length, width, height, buffer_count)) +
                         " bytes, and a section holds at most " + std::to_string(MAX_SECTION_SIZE) +
                         " (4 GiB - 1); ";
    // One buffer is the least; say so when even that is too much.
    reason += serving_section_size_for(name_length, width, height, 1) != 0 && buffer_count > 1
                  ? "use fewer --buffers or a smaller frame"
                  : "use a smaller frame";
    return reason;
}
