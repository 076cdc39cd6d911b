// A host that hands out deterministic frames and records what the server asks
// of it. func_is_abort plays the client: at given calls it runs scripted
// actions (handler calls, as if the host had dispatched a client's message
// there) and it can end the run by answering "aborted" from a given call on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/host_interface.h"

struct ScriptedHost {
    // The callbacks are plain functions, so one host is current at a time.
    explicit ScriptedHost(OUTPUT_INFO* info);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // Byte j of frame f as this host delivers it, in any layout.
    static uint8_t frame_byte(int32_t frame, size_t j) {
        return static_cast<uint8_t>(frame * 131 + static_cast<int32_t>(j) * 7 + 3);
    }

    std::vector<int32_t> fetched;               // every func_get_video_ex frame, in order
    std::vector<DWORD> fetched_formats;         // the format asked with each
    std::set<int32_t> missing_frames;           // answered with null
    bool misaligned = false;                    // deliver frames one byte off a 16-byte boundary
    std::function<void(int32_t)> before_fetch;  // sees the state as the host is asked
    const uint8_t* last_frame = nullptr;

    int is_abort_calls = 0;
    int abort_from_call = 1 << 30;  // func_is_abort answers nonzero from this call on
    std::map<int, std::function<void()>> actions;  // run inside the numbered func_is_abort call
    bool post_ticks = false;                       // post a thread message at every func_is_abort

    int preview_updates = 0;
    std::vector<std::pair<int, int>> rest_time;  // (now, total) of each progress display

    // Far beyond any scripted run: a loop that never ends is answered "aborted".
    static constexpr int CALL_LIMIT = 100000;

    OUTPUT_INFO* info;
    std::vector<uint8_t> frame_storage;  // the frame last delivered lives here
};
