// The records of one serving run: the per-export state, the ring of slot
// nodes and the message window's record.
#pragma once

#include <cstdint>

#include "common/audio_layout.h"
#include "common/host_interface.h"
#include "common/section_layout.h"
#include "convert/conversion_plan.h"
#include "convert/conversion_workers.h"
#include "settings/server_settings.h"

struct ServeState;

// One slot of the ring: neighbours both ways, the slot and its frame cell.
struct SlotNode {
    SlotNode* previous;
    SlotNode* next;
    uint8_t* slot;              // first byte of the slot inside the view
    volatile LONG* frame_cell;  // entry of the frame-cell table; -1 = none or being written
    uint32_t* write_counter;    // the slot's write counter; odd while the slot is rewritten
};

// The message-only window of a serving run.
struct MessageWindow {
    HINSTANCE instance;  // the module instance kept by the module entry
    ATOM class_atom;     // the registered class; 0 when registration failed
    HWND window;         // null before creation and after teardown
    ServeState* state;   // the serving run the window belongs to
};

// The export's sound, when it has any (common/audio_layout.h): its section
// and event, and the client's outstanding request.
struct AudioService {
    HANDLE mapping;       // the sound section; null when the export is served without sound
    HANDLE event;         // the sound event
    uint8_t* view;        // base of the sound section's view
    AudioHeader* header;  // the view's start; null when there is no sound to serve
    bool pending;         // a request waits for its answer
    int32_t first;        // its first sample frame
    int32_t count;        // its sample frames, already bounded by the chunk and the sound
};

// One per call of func_output, on its stack; close_serving releases it all.
struct ServeState {
    OUTPUT_INFO* host;              // the host's record for this export
    ServerSettings* settings;       // the process-wide settings
    HANDLE mapping;                 // the named section
    HANDLE event;                   // the named auto-reset event
    HANDLE marker_file;             // the .avu file, held open for the run
    uint8_t* view;                  // base of the mapped section
    uint32_t section_size;          // bytes of the section as created
    uint32_t prepared_offset;       // the frame area is touched up to here
    uint32_t host_format;           // asked of the host: the plan's host_fourcc
    int32_t slot_count;             // N at open, n after the connect
    int32_t name_length;            // bytes in the section name
    int32_t position;               // frame the client is at; negative once it left
    int32_t requested_frame;        // frame of the outstanding request
    bool pending;                   // a request is outstanding
    int32_t direction_counter;      // read-ahead while |counter| >= 15, in its sign's direction
    uint32_t produced_counter;      // frames converted since the last progress report
    int32_t activity_counter;       // one step per handled client message
    int32_t last_seen_activity;     // activity counter when the last sweep began
    SectionHeader* header;          // the view's start; null once teardown began
    MessageWindow* message_window;  // the window's record
    ConversionPlan* plan;           // made at the connect
    SlotNode* slot_nodes;           // room for 3 * N nodes
    uint32_t* write_counters;       // the counter table after the published section, 3 * N
    HANDLE client_mutex;            // the client's liveness mutex; null if it could not be made
    bool client_mutex_owned;        // this thread took it: the client is gone or never took it
    bool client_watched;            // the connected client holds it: its death ends the run
    AudioService audio;             // the export's sound, beside the published section
    ConversionWorkers* workers;     // helper threads for a large frame; null: converts alone
    bool workers_decided;           // the first frame's conversion looked whether to have them
};

// The node whose slot holds (or will hold) frame f: f mod slot count, unsigned,
// the same rule a client uses.
inline SlotNode* slot_node_of_frame(const ServeState* state, int32_t frame) {
    const uint32_t index = static_cast<uint32_t>(frame) % static_cast<uint32_t>(state->slot_count);
    return &state->slot_nodes[index];
}

constexpr int32_t INITIAL_DIRECTION_COUNTER = 15;
constexpr int32_t READ_AHEAD_THRESHOLD = 15;
