// Divides the serving section into slots for the format the client agreed on,
// links them into a ring and makes the conversion plan the serving loop uses.
#include <new>

#include "carve_slots.h"

#include "common/section_size.h"

namespace {

// Where the slots of one format go, computed before anything is written so
// that a layout the section cannot hold is refused with nothing changed.
struct CarvedLayout {
    uint32_t slot_count;           // n: multiplier x N
    uint32_t slot_size;            // bytes per slot, a multiple of 16
    uint32_t slot_offsets_offset;  // T, where it already is
    uint32_t frame_cells_offset;   // C' for n entries
    uint32_t slot_area_offset;     // D' for n entries
};

bool lay_out(const ServeState* state, const FormatInfo& info, int32_t pitch, CarvedLayout* layout) {
    const SectionHeader* header = state->header;
    const int32_t width = header->width;
    const int32_t height = header->height;
    const int32_t buffer_count = state->slot_count;
    const uint64_t section_size =
        section_size_for(static_cast<uint32_t>(state->name_length), width, height, buffer_count);
    if (section_size == 0) return false;

    // A pitch shorter than a row (a negative alignment) would make rows overlap.
    if (int64_t{pitch} < int64_t{width} * info.pitch_unit) return false;

    const uint64_t n = static_cast<uint64_t>(info.multiplier) * static_cast<uint64_t>(buffer_count);
    const uint64_t room =
        creation_slot_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) *
        static_cast<uint64_t>(buffer_count);
    // Rounded down to 16 so that every slot starts where the block converters need it.
    const uint64_t slot_size = (room / n) & ~uint64_t{15};
    // The converted frame (for the YV12 kinds with its two chroma planes) must fit one slot.
    // Width and height are positive (the section has a size) and so is the pitch.
    const uint64_t frame_bytes =
        frame_bytes_in_slot(info, static_cast<uint64_t>(pitch), static_cast<uint64_t>(height));
    if (frame_bytes > slot_size) return false;

    const uint64_t tables = static_cast<uint32_t>(header->slot_offsets_offset);
    const uint64_t cells = frame_cells_offset_for(tables, n);
    const uint64_t slots = slot_area_offset_for(tables, n);
    // The section was sized for the tables of the largest slot count, so this
    // holds for every format; it is checked rather than trusted.
    if (slots + n * slot_size > section_size) return false;

    layout->slot_count = static_cast<uint32_t>(n);
    layout->slot_size = static_cast<uint32_t>(slot_size);
    layout->slot_offsets_offset = static_cast<uint32_t>(tables);
    layout->frame_cells_offset = static_cast<uint32_t>(cells);
    layout->slot_area_offset = static_cast<uint32_t>(slots);
    return true;
}

void link_ring(ServeState* state, const CarvedLayout& layout) {
    uint8_t* base = state->view;
    auto* slot_offsets = reinterpret_cast<int32_t*>(base + layout.slot_offsets_offset);
    auto* frame_cells = reinterpret_cast<volatile LONG*>(base + layout.frame_cells_offset);
    const uint32_t n = layout.slot_count;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = layout.slot_area_offset + i * layout.slot_size;
        slot_offsets[i] = static_cast<int32_t>(offset);
        InterlockedExchange(&frame_cells[i], EMPTY_FRAME_CELL);
        SlotNode& node = state->slot_nodes[i];
        node.previous = &state->slot_nodes[i == 0 ? n - 1 : i - 1];
        node.next = &state->slot_nodes[i + 1 == n ? 0 : i + 1];
        node.slot = base + offset;
        node.frame_cell = &frame_cells[i];
        node.write_counter = &state->write_counters[i];
    }
}

// Exchanged rather than stored, so that the tables are visible to the client
// before the format that tells it to trust them.
void publish(volatile int32_t* field, int32_t value) {
    InterlockedExchange(reinterpret_cast<volatile LONG*>(field), value);
}

}  // namespace

bool carve_slots(ServeState* state, int32_t format, int32_t pitch, const ServerSettings& settings) {
    if (state->plan != nullptr) return false;
    if (state->header == nullptr || state->view == nullptr || state->slot_nodes == nullptr ||
        state->write_counters == nullptr || state->slot_count < 1)
        return false;
    const FormatInfo* info = find_format(format);
    if (info == nullptr) return false;
    CarvedLayout layout{};
    if (!lay_out(state, *info, pitch, &layout)) return false;

    auto* plan = new (std::nothrow) ConversionPlan{};
    if (plan == nullptr) return false;
    SectionHeader* header = state->header;
    plan->format = format;
    plan->src_stride = header->width;
    plan->width = header->width;
    plan->height = header->height;
    plan->pitch = pitch;
    plan_conversion(plan, settings.use_mmx != 0, settings.use_sse2 != 0);
    state->plan = plan;
    state->slot_count = static_cast<int32_t>(layout.slot_count);
    state->host_format = plan->host_fourcc;

    header->frame_cells_offset = static_cast<int32_t>(layout.frame_cells_offset);
    link_ring(state, layout);
    // Format, pitch and slot count come after every table entry: a nonzero
    // format is what marks the run as connected.
    publish(&header->format, format);
    publish(&header->pitch, pitch);
    publish(&header->slot_count, static_cast<int32_t>(layout.slot_count));
    return true;
}
