/*
 * Builds a serving run in heap memory instead of a mapped section. The constructor sizes, zeroes
 * and page-aligns a buffer, then points a ServeState at the header, the write counters and the
 * slot nodes inside it. It also creates an unnamed auto-reset event and fills the header as the
 * server does at open time. Tests then connect through handle_connect and read the header, tables
 * and event through the run. The destructor releases the workers first, then the plan, the nodes,
 * the event and the buffer.
 */
#include "hand_built_run.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/section_size.h"
#include "server/lifecycle.h"
#include "server/request_handling.h"

HandBuiltRun::HandBuiltRun(int32_t width, int32_t height, int32_t frame_count,
                           int32_t buffer_count_, int32_t name_length)
    : host(test_support::FakeClip{width, height, frame_count, 30000, 1001}),
      buffer_count(buffer_count_) {
    // The run has no window: the host only counts the turns of the wait and
    // leaves the thread's messages queued, and a loop that never ends is
    // answered "aborted" far beyond any scripted run.
    host.pump_messages = false;
    host.give_up_after_calls = 100000;
    settings.buffer_count = buffer_count;
    settings.use_sse2 = 1;
    settings.use_mmx = 1;

    // The published size ends where the write counters' area begins. The serving size also covers
    // that area, so it is the one allocated.
    const uint64_t published =
        section_size_for(static_cast<uint32_t>(name_length), width, height, buffer_count);
    section_size = static_cast<size_t>(
        serving_section_size_for(static_cast<uint32_t>(name_length), width, height, buffer_count));
    // A zero size marks a geometry the server refuses, so no run is built for it.
    if (section_size == 0) throw std::runtime_error("geometry cannot be served");
    // A view begins on a page; the slots' alignment is measured from there.
    const size_t rounded = (section_size + 4095) & ~size_t{4095};
    view = static_cast<uint8_t*>(std::aligned_alloc(4096, rounded));
    if (view == nullptr) throw std::bad_alloc();
    // Header fields not set below, such as format and pitch, start at zero, as in a freshly
    // created section.
    std::memset(view, 0, rounded);

    state.host = &host.record;
    state.settings = &settings;
    state.view = view;
    state.slot_count = buffer_count;
    state.name_length = name_length;
    state.direction_counter = INITIAL_DIRECTION_COUNTER;
    state.header = reinterpret_cast<SectionHeader*>(view);
    // The counters sit WRITE_COUNTERS_START bytes past the published size, inside the serving
    // size.
    state.write_counters = reinterpret_cast<uint32_t*>(view + published + WRITE_COUNTERS_START);
    // Three value-initialized nodes are made per slot, and the destructor frees them with
    // delete[].
    state.slot_nodes = new SlotNode[3 * static_cast<size_t>(buffer_count)]();
    // Auto-reset and unsignalled at first, so each set is seen by exactly one wait.
    state.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (state.event == nullptr) throw std::runtime_error("no event");

    // Where the tables begin depends on the name's length. The frame cells follow the slot offsets
    // of buffer_count slots.
    const uint32_t tables = slot_offsets_offset_for(static_cast<uint32_t>(name_length));
    SectionHeader& h = *state.header;
    h.version = SECTION_VERSION;
    h.width = width;
    h.height = height;
    h.frame_count = frame_count;
    h.rate = host.record.rate;
    h.scale = host.record.scale;
    h.slot_count = buffer_count;
    h.frame_cells_offset =
        static_cast<int32_t>(frame_cells_offset_for(tables, static_cast<uint32_t>(buffer_count)));
    h.slot_offsets_offset = static_cast<int32_t>(tables);
    h.event_name_offset = EVENT_NAME_OFFSET;
}

// Workers are released before the plan, the nodes and the buffer that the state points them at are
// freed.
HandBuiltRun::~HandBuiltRun() {
    release_workers(&state);
    delete state.plan;
    delete[] state.slot_nodes;
    if (state.event != nullptr) CloseHandle(state.event);
    std::free(view);
}

bool HandBuiltRun::connect(int32_t format, int32_t alignment) {
    return handle_connect(&state, format, alignment) == format;
}

bool HandBuiltRun::event_taken() {
    // With a zero timeout the wait never blocks, and because the event is auto-reset, a successful
    // wait clears the signal.
    return WaitForSingleObject(state.event, 0) == WAIT_OBJECT_0;
}
