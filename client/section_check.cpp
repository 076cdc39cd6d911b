/*
 * Checks a mapped section before and after the connect. Each check first copies the header and
 * then judges only that copy, so later changes by the server cannot slip in between a check and
 * the use of the value. check_unconnected_section needs only the version and a terminated,
 * nonempty event name. check_connected_section checks the format's geometry, both tables and every
 * slot offset, and records the frame bytes, alignment and table capacity. find_write_counters
 * finds the optional counter table from those checked values, and live_slot_count rereads the slot
 * count against the recorded capacity.
 */
#include "section_check.h"

#include <algorithm>
#include <cstring>

#include "common/format_table.h"
#include "common/section_size.h"
#include "common/slot_write_counters.h"

namespace {

// A table of `entries` int32 values at `offset` lies after the header, is
// aligned for plain 32-bit loads and ends inside the mapping.
bool table_fits(int32_t offset, uint32_t entries, size_t mapped_size) {
    // An offset below the header's size would overlap the header. The sum is taken in 64 bits so
    // that 4 times entries cannot wrap: offset 64 with 3 entries in 76 mapped bytes ends at
    // exactly 76 and fits.
    if (offset < static_cast<int32_t>(sizeof(SectionHeader)) || offset % 4 != 0) return false;
    return static_cast<uint64_t>(offset) + 4ull * entries <= static_cast<uint64_t>(mapped_size);
}

uint32_t entries_after(int32_t offset, size_t mapped_size) {
    // This assumes the offset already lies inside the mapping, as table_fits ensures. Mapped 4096
    // with offset 96 gives 1000 entries; a result past 32 bits is clamped.
    const uint64_t room = (static_cast<uint64_t>(mapped_size) - static_cast<uint64_t>(offset)) / 4;
    return room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
}

bool geometry_holds(const SectionHeader& header) {
    const FormatInfo* info = find_format(header.format);
    if (info == nullptr) return false;
    if (header.width <= 0 || header.height <= 0 || header.pitch <= 0) return false;
    if (header.frame_count < 0) return false;
    // The width times the format's pitch unit is taken in 64 bits so a large width cannot wrap.
    // The pitch must cover that many bytes.
    const uint64_t row_bytes =
        static_cast<uint64_t>(header.width) * static_cast<uint64_t>(info->pitch_unit);
    if (static_cast<uint64_t>(header.pitch) < row_bytes) return false;
    // Every row of a slot keeps the slot's alignment.
    if (static_cast<uint32_t>(header.pitch) % slot_alignment(header.format) != 0) return false;
    // The chroma planes are half the luma plane each way.
    if (info->size_rule == SizeRule::RowsAndChromaPlanes &&
        (header.width % 2 != 0 || header.height % 2 != 0 || header.pitch % 2 != 0))
        return false;
    return true;
}

}  // namespace

uint32_t slot_alignment(int32_t format) {
    const FormatInfo* info = find_format(format);
    if (info == nullptr) return 0;
    // YC48 slots keep 2-byte alignment for their int16 samples, and the others need none. A format
    // missing from the table gets 0, and callers look the format up before they divide by this.
    return format == FORMAT_YC48 ? static_cast<uint32_t>(sizeof(int16_t)) : 1u;
}

uint32_t slot_frame_bytes(int32_t format, int32_t pitch, int32_t height) {
    const FormatInfo* info = find_format(format);
    if (info == nullptr || pitch < 0 || height < 0) return 0;
    const uint64_t bytes =
        frame_bytes_in_slot(*info, static_cast<uint64_t>(pitch), static_cast<uint64_t>(height));
    // A size past INT32_MAX yields 0, which check_connected_section treats as failure. This keeps
    // pitch times height inside an int for the plug-in.
    return bytes <= INT32_MAX ? static_cast<uint32_t>(bytes) : 0;
}

bool check_unconnected_section(const uint8_t* view, size_t mapped_size,
                               char (&event_name)[EVENT_NAME_CAPACITY]) {
    if (view == nullptr || mapped_size < sizeof(SectionHeader)) return false;
    SectionHeader header;
    std::memcpy(&header, view, sizeof header);
    if (header.version != SECTION_VERSION) return false;
    const int32_t offset = header.event_name_offset;
    if (offset < static_cast<int32_t>(sizeof(SectionHeader)) ||
        static_cast<uint64_t>(offset) >= static_cast<uint64_t>(mapped_size))
        return false;
    // Only the bytes up to the mapping's end or the buffer's size are copied. A name with no
    // terminator within them, or an empty one, is refused.
    const size_t room = std::min(mapped_size - static_cast<size_t>(offset), sizeof event_name);
    std::memcpy(event_name, view + offset, room);
    // The terminator is looked for in the copy, which nobody else can change.
    if (std::memchr(event_name, 0, room) == nullptr || event_name[0] == '\0') return false;
    return true;
}

bool check_connected_section(const uint8_t* view, size_t mapped_size, int32_t format,
                             CheckedSection* checked) {
    if (view == nullptr || mapped_size < sizeof(SectionHeader)) return false;
    SectionHeader header;
    std::memcpy(&header, view, sizeof header);
    if (header.version != SECTION_VERSION || header.format != format) return false;
    if (!geometry_holds(header)) return false;
    const uint32_t frame_bytes = slot_frame_bytes(header.format, header.pitch, header.height);
    if (frame_bytes == 0 || header.slot_count <= 0) return false;
    const uint32_t slots = static_cast<uint32_t>(header.slot_count);
    if (!table_fits(header.slot_offsets_offset, slots, mapped_size) ||
        !table_fits(header.frame_cells_offset, slots, mapped_size))
        return false;
    const uint32_t alignment = slot_alignment(header.format);
    const auto* offsets =
        reinterpret_cast<const volatile int32_t*>(view + header.slot_offsets_offset);
    // Each stored offset is decoded and must hold a whole frame at the format's alignment inside
    // the mapping. One bad slot refuses the section.
    for (uint32_t i = 0; i < slots; ++i) {
        if (!slot_fits(slot_offset_of(offsets[i]), frame_bytes, alignment, mapped_size))
            return false;
    }
    // The capacity is how many entries fit after each table, not the current slot count. Later
    // slot counts are checked against the smaller of the two.
    const uint32_t capacity_offsets = entries_after(header.slot_offsets_offset, mapped_size);
    const uint32_t capacity_cells = entries_after(header.frame_cells_offset, mapped_size);
    checked->header = header;
    checked->frame_bytes = frame_bytes;
    checked->table_capacity = capacity_offsets < capacity_cells ? capacity_offsets : capacity_cells;
    checked->slot_alignment = alignment;
    return true;
}

uint32_t* find_write_counters(uint8_t* view, size_t mapped_size, const SectionHeader& checked,
                              uint32_t* capacity) {
    const FormatInfo* info = find_format(checked.format);
    // On any failure the result is null and `capacity` is left untouched.
    if (info == nullptr || info->multiplier <= 0 || checked.slot_count <= 0) return nullptr;
    // The buffer count the server opened with, N: the carved slot count is N
    // times the format's multiplier.
    if (checked.slot_count % info->multiplier != 0) return nullptr;
    // For example, slot_count 12 with multiplier 3 gives N = 4, which must lie within the
    // buffer-count range.
    const int32_t buffer_count = checked.slot_count / info->multiplier;
    if (buffer_count < MIN_BUFFER_COUNT || buffer_count > MAX_BUFFER_COUNT) return nullptr;
    if (checked.slot_offsets_offset < static_cast<int32_t>(sizeof(SectionHeader))) return nullptr;
    // The table's place comes from section_size_at, given the slot-offset-table offset, the clip's
    // size and N. A result of 0 means no place.
    const uint64_t table = section_size_at(static_cast<uint64_t>(checked.slot_offsets_offset),
                                           checked.width, checked.height, buffer_count);
    // The counters are read with 32-bit atomic loads: a table off a 4-byte
    // boundary (a scribbled slot-offset-table offset) is not used.
    if (table == 0 || table % alignof(uint32_t) != 0 || table + WRITE_COUNTERS_START > mapped_size)
        return nullptr;
    WriteCounterTableHeader header;
    std::memcpy(&header, view + table, sizeof header);
    if (header.magic != WRITE_COUNTER_MAGIC) return nullptr;
    // The table must have a counter for every slot, and all of its counters must end inside the
    // mapping.
    if (header.slot_capacity < static_cast<uint32_t>(checked.slot_count) ||
        table + WRITE_COUNTERS_START + 4ull * header.slot_capacity > mapped_size)
        return nullptr;
    *capacity = header.slot_capacity;
    return reinterpret_cast<uint32_t*>(view + table + WRITE_COUNTERS_START);
}

uint32_t live_slot_count(const uint8_t* view, uint32_t table_capacity) {
    const auto* header = reinterpret_cast<const volatile SectionHeader*>(view);
    // The count is read once through volatile, since the server may change it. Zero is returned
    // for a count that is not positive or exceeds the tables, so callers never index past them.
    const int32_t count = header->slot_count;
    if (count <= 0 || static_cast<uint32_t>(count) > table_capacity) return 0;
    return static_cast<uint32_t>(count);
}
