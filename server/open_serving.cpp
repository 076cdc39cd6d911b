// Opening a serving run: the section with its header, the event, the message
// window and the marker file, in that order.
//
// The section can be opened by its name from the moment it is created, long
// before its header is whole, and a name cannot be given to a section once it
// exists. So the header's version is the last thing written: until then it
// reads 0, which a client of the published protocol refuses at once (as it
// refuses the zero header a section begins with), and which this system's
// client takes for a section still being prepared and waits for, briefly. A
// client that reads version 2 finds every other field of the header behind it.
#include <cstdio>
#include <cstring>

#include "common/section_size.h"
#include "audio_service.h"
#include "client_watch.h"
#include "lifecycle.h"
#include "message_window.h"

namespace {

constexpr char SECTION_EXISTS_TEXT[] = "このファイル名は既に利用されています";
constexpr char EVENT_EXISTS_TEXT[] = "このファイル名は既に利用中です";

void show_error(const char* text) {
    MessageBoxA(nullptr, text, nullptr, MB_ICONERROR);
}

// The section, named after the file; a name already in use is shown to the
// user, and the handle stays in the state for close_serving either way.
bool create_section(ServeState* state, const char* name, DWORD size) {
    state->mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (state->mapping == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        show_error(SECTION_EXISTS_TEXT);
        return false;
    }
    state->view = static_cast<uint8_t*>(MapViewOfFile(state->mapping, FILE_MAP_WRITE, 0, 0, 0));
    return state->view != nullptr;
}

// The event's name goes into the section first: a client opens the event by
// what it finds there, so only the server applies the naming rule.
bool create_event(ServeState* state, const char* name) {
    char* event_name = reinterpret_cast<char*>(state->view + EVENT_NAME_OFFSET);
    const size_t room = slot_offsets_offset_for(static_cast<uint32_t>(state->name_length)) -
                        static_cast<size_t>(EVENT_NAME_OFFSET);
    std::snprintf(event_name, room, "%s%s", name, EVENT_NAME_SUFFIX);
    state->event = CreateEventA(nullptr, FALSE, FALSE, event_name);
    if (state->event == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another run's event: the teardown sets the event it holds, which
        // would wake that run's waiting client for nothing, so it is let go here.
        CloseHandle(state->event);
        state->event = nullptr;
        show_error(EVENT_EXISTS_TEXT);
        return false;
    }
    return true;
}

// The slot write counters after the published end of the section: a client
// that finds this header trusts the counters (slot_write_counters.h).
void create_write_counter_table(ServeState* state, uint64_t published_size) {
    auto* table = reinterpret_cast<WriteCounterTableHeader*>(state->view + published_size);
    table->magic = WRITE_COUNTER_MAGIC;
    table->slot_capacity = MAX_SLOT_MULTIPLIER * static_cast<uint32_t>(state->slot_count);
    state->write_counters =
        reinterpret_cast<uint32_t*>(state->view + published_size + WRITE_COUNTERS_START);
}

bool create_window(ServeState* state) {
    auto* record = static_cast<MessageWindow*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MessageWindow)));
    if (record == nullptr) return false;
    state->message_window = register_message_class(module_instance(), state, record);
    return create_message_window(record);
}

void fill_header(ServeState* state) {
    const OUTPUT_INFO* host = state->host;
    const uint32_t tables = slot_offsets_offset_for(static_cast<uint32_t>(state->name_length));
    const uint32_t slot_count = static_cast<uint32_t>(state->slot_count);
    SectionHeader* header = state->header;
    header->width = host->w;
    header->height = host->h;
    header->frame_count = host->n;
    header->rate = host->rate;
    header->scale = host->scale;
    header->slot_count = state->slot_count;
    header->frame_cells_offset = static_cast<int32_t>(frame_cells_offset_for(tables, slot_count));
    header->slot_offsets_offset = static_cast<int32_t>(tables);
    header->event_name_offset = EVENT_NAME_OFFSET;
    header->server_window = window_to_header(state->message_window->window);
    // Last, and with a full barrier: the header is whole before it claims to be.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&header->version), SECTION_VERSION);
}

}  // namespace

bool open_serving(ServeState* state) {
    const char* savefile = state->host->savefile;
    if (savefile == nullptr) return false;
    const char* name = PathFindFileNameA(savefile);
    if (name == nullptr || name == savefile) return false;

    state->name_length = static_cast<int32_t>(std::strlen(name));
    state->slot_count = effective_buffer_count(*state->settings);
    const uint32_t name_length = static_cast<uint32_t>(state->name_length);
    const uint64_t published =
        section_size_for(name_length, state->host->w, state->host->h, state->slot_count);
    const uint64_t size =
        serving_section_size_for(name_length, state->host->w, state->host->h, state->slot_count);
    if (size == 0) return false;

    const size_t node_bytes =
        sizeof(SlotNode) * MAX_SLOT_MULTIPLIER * static_cast<size_t>(state->slot_count);
    state->slot_nodes =
        static_cast<SlotNode*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, node_bytes));
    if (state->slot_nodes == nullptr) return false;

    if (!create_section(state, name, static_cast<DWORD>(size))) return false;
    state->section_size = static_cast<uint32_t>(size);
    create_write_counter_table(state, published);
    // The frame area as the header describes it at open; the tables before it
    // are small and touched by the first connect anyway.
    state->prepared_offset = static_cast<uint32_t>(
        slot_area_offset_for(slot_offsets_offset_for(static_cast<uint32_t>(state->name_length)),
                             static_cast<uint32_t>(state->slot_count)));
    if (!create_event(state, name)) return false;
    create_client_mutex(state, name);
    // Before the header claims its version: a client that finds the run
    // finds its sound too.
    open_audio_service(state, name);

    state->header = reinterpret_cast<SectionHeader*>(state->view);
    std::memset(state->header, 0, offsetof(SectionHeader, server_window));

    if (!create_window(state)) return false;
    fill_header(state);
    return create_marker_file(state);
}
