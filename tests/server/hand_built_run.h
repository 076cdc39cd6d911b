// A serving run built by hand: a heap buffer laid out as the server lays out
// its section at open time, a state pointing into it and an unnamed event,
// exported by the fake editor (`host`), which the loop's tests script.
// No window, no named objects: the handlers, the carving and the loop need none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fake_editor.h"
#include "server/serve_state.h"

struct HandBuiltRun {
    HandBuiltRun(int32_t width, int32_t height, int32_t frame_count, int32_t buffer_count,
                 int32_t name_length = 7);
    ~HandBuiltRun();
    HandBuiltRun(const HandBuiltRun&) = delete;
    HandBuiltRun& operator=(const HandBuiltRun&) = delete;

    // handle_connect's answer is the format code when accepted.
    bool connect(int32_t format, int32_t alignment = 0);

    SectionHeader& header() { return *state.header; }
    int32_t* slot_offsets() {
        return reinterpret_cast<int32_t*>(view + state.header->slot_offsets_offset);
    }
    volatile LONG* frame_cells() {
        return reinterpret_cast<volatile LONG*>(view + state.header->frame_cells_offset);
    }
    SlotNode& node_of(int32_t frame) {
        return state
            .slot_nodes[static_cast<uint32_t>(frame) % static_cast<uint32_t>(state.slot_count)];
    }
    // Whether the event is set; takes the signal like a waiting client would.
    bool event_taken();

    test_support::FakeEditor host;
    ServerSettings settings{};
    ServeState state{};
    uint8_t* view = nullptr;
    size_t section_size = 0;
    int32_t buffer_count = 0;
};
