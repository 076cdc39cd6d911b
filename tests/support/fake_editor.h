// The editor in miniature that the output plug-in's tests export through: the
// record of one export (OUTPUT_INFO) with this host's callbacks in its
// function table, frames that follow from their numbers, counters of what the
// plug-in asked, an abort switch, and the scripting a test needs to play the
// user and the client inside func_is_abort.
//
// The record's callbacks are plain functions, as the editor's are, so they
// serve one host: the one made last (the current one). Every member is a
// plain field a test sets before the export and reads after it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/host_interface.h"

namespace test_support {

// The clip the editor exports.
struct FakeClip {
    int32_t width = 64;
    int32_t height = 48;
    int32_t frame_count = 10;
    int32_t rate = 30000;  // frames per second = rate / scale
    int32_t scale = 1001;
};

// Where a handed-out frame begins, measured from a 16-byte boundary.
enum class FramePlacement {
    aligned,
    off_by_one,            // every frame one byte past the boundary
    odd_frames_off_by_one  // odd frames one byte past it, even ones on it
};

// The pixels of `frame` in `format` (0 = RGB24, YUY2 or YC48): width x height
// pixels, rows width x bytes-a-pixel apart.
using FramePainter =
    std::function<std::vector<uint8_t>(int32_t frame, DWORD format, int32_t width, int32_t height)>;

struct FakeEditor {
    // Fills `record` for `clip` exported to `savefile` and makes this host the current one.
    explicit FakeEditor(const FakeClip& clip = {}, std::string savefile = "");
    ~FakeEditor();
    FakeEditor(const FakeEditor&) = delete;
    FakeEditor& operator=(const FakeEditor&) = delete;

    // Bytes of one pixel of a layout the editor hands out; 0 for any other.
    static size_t bytes_per_pixel(DWORD format);
    // Byte j of frame f as the default painter paints it, in any layout.
    static uint8_t pattern_byte(int32_t frame, size_t j) {
        return static_cast<uint8_t>(frame * 131 + static_cast<int32_t>(j) * 7 + 3);
    }
    static std::vector<uint8_t> pattern_frame(int32_t frame, DWORD format, int32_t width,
                                              int32_t height);

    // Paints `frames_ahead` distinct frames of each layout now; from then on
    // frame k is handed out as the (k mod frames_ahead)th of them, where it
    // was painted, so a fetch costs only the pointer (for benchmarks).
    void paint_ahead(int32_t frames_ahead);

    // Retrieves and dispatches the thread's pending messages as the editor does
    // in func_is_abort, showing each to `on_message` first, until none is left
    // (false) or `stop` says so of one just dispatched (true).
    bool pump(const std::function<bool(const MSG&)>& stop = nullptr);

    // The export as the plug-in receives it: func_output(&editor.record).
    OUTPUT_INFO record{};
    std::string savefile;

    // ---- Frames (func_get_video_ex; func_get_video is its RGB24 form) ----
    FramePainter painter = pattern_frame;
    FramePlacement placement = FramePlacement::aligned;
    std::set<int32_t> missing_frames;  // these answered with null
    // Sees every fetch first, before any is refused (frames out of the clip,
    // missing ones, layouts the editor does not hand out).
    std::function<void(int32_t frame)> before_fetch;
    bool record_fetches = true;           // keep `fetched` and `fetched_formats`
    std::vector<int32_t> fetched;         // every frame asked, in order
    std::vector<DWORD> fetched_formats;   // the layout asked with each
    const uint8_t* last_frame = nullptr;  // the frame last handed out
    int refused_fetches = 0;              // fetches answered with null

    // ---- Sound (func_get_audio) ----
    // Gives the export sound: `sample_count` sample frames of `channels`
    // 16-bit channels at `rate`, byte j of the whole stream audio_byte(j).
    void give_sound(int32_t rate, int32_t channels, int32_t sample_count);
    // Byte j of the sound's interleaved PCM, counted from its first sample.
    static uint8_t audio_byte(uint64_t j) {
        return static_cast<uint8_t>((j * 2654435761u) >> 11 ^ (j >> 9) ^ j);
    }
    std::vector<uint8_t> audio_buffer;               // the last samples handed out
    std::vector<std::pair<int, int>> audio_fetches;  // (start, length) of each fetch
    // Sees every sound fetch first, with its start.
    std::function<void(int32_t start)> before_audio_fetch;

    // ---- The user and the client: func_is_abort, one turn of the server's wait ----
    // Retrieve and dispatch the thread's messages first, as the editor does;
    // a host that only counts the turns leaves them queued.
    bool pump_messages = true;
    std::function<void(const MSG&)> on_message;  // sees each pumped message before its dispatch
    int is_abort_calls = 0;                      // counted before the actions and the answer
    // Run inside the numbered call, as if the editor had dispatched a client's message there.
    std::map<int, std::function<void()>> actions;
    // The abort switch: once on, every func_is_abort answers "aborted". Safe to
    // flip from another thread or a signal handler.
    std::atomic<bool> aborted{false};
    // Asked with the call's number after the actions; true answers "aborted".
    std::function<bool(int call)> abort_when;
    // A turn that does not abort posts the thread a message, so that a
    // WaitMessage after it returns at once for the next turn.
    bool post_ticks = false;
    int abort_answers = 0;  // calls answered "aborted"
    // Backstops against a run that never ends: answer "aborted" after this
    // many calls or this long after the host was made (zero: never), and say so.
    int give_up_after_calls = 0;
    std::chrono::milliseconds give_up_after{0};
    bool gave_up = false;

    // ---- Progress (func_rest_time_disp, func_update_preview) ----
    int preview_updates = 0;
    std::vector<std::pair<int, int>> rest_time;  // (now, total) of each display

    // ---- Kept for the callbacks ----
    struct PlacedFrame {
        std::vector<uint8_t> storage;
        const uint8_t* pixels = nullptr;
    };
    std::chrono::steady_clock::time_point made = std::chrono::steady_clock::now();
    PlacedFrame current;  // the frame last handed out; the next is painted over it
    std::map<DWORD, std::vector<PlacedFrame>> painted_ahead;  // by layout
};

// The thread message the ticks post.
constexpr UINT FAKE_EDITOR_TICK = WM_APP + 100;

}  // namespace test_support
