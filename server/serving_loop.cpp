// The serving loop: fulfils the client's outstanding request and, while the
// client moves steadily one way, converts the frames ahead of it into their
// slots. It has no message loop of its own; the host's func_is_abort dispatches
// the client's messages, so the loop asks it after every unit of work and a
// waiting client is never kept longer than one frame's conversion.
#include "serving_loop.h"
#include "serving_loop_steps.h"

#include "common/slot_write_counters.h"
#include "audio_service.h"
#include "client_watch.h"
#include "lifecycle.h"
#include "section_preparation.h"

namespace {

enum class SweepEnd {
    finished,     // the whole span was walked
    moved,        // the client's position changed: sweep again from there
    run_over,     // aborted or disconnected
    host_failed,  // the host delivered no frame
};

bool run_over(const ServeState* state) {
    return state->host->func_is_abort() != 0 || state->position < 0;
}

bool reading_ahead(const ServeState* state) {
    const int64_t counter = state->direction_counter;
    return (counter < 0 ? -counter : counter) >= READ_AHEAD_THRESHOLD;
}

// The bytes a frame takes in its slot; what lies past them is never written.
uint64_t frame_bytes_of(const ConversionPlan* plan) {
    const FormatInfo* info = find_format(plan->format);
    if (info == nullptr || plan->pitch <= 0 || plan->height <= 0) return 0;
    return frame_bytes_in_slot(*info, static_cast<uint64_t>(plan->pitch),
                               static_cast<uint64_t>(plan->height));
}

// Once per run, at the first frame: a frame large enough is converted in
// bands by helper threads beside this one, which alone still answers the
// client. Without them (a small frame, one processor, no thread to be had)
// this thread converts alone.
void start_workers(ServeState* state) {
    state->workers_decided = true;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const int32_t bands = conversion_band_count(*state->plan, system.dwNumberOfProcessors);
    if (bands < 2) return;
    auto* crew = static_cast<ConversionWorkers*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ConversionWorkers)));
    if (crew == nullptr) return;
    state->workers = crew;
    start_conversion_workers(crew, bands);
    if (crew->band_count < 2) release_workers(state);
}

// The cell is -1 while the slot is rewritten, so a client never takes a half
// written slot for a frame; both exchanges are full barriers. The slot's
// write counter is odd for the whole rewrite, so a client that copied the
// slot meanwhile sees that, even when the cell shows its frame again after.
bool fill_slot(ServeState* state, SlotNode* node, int32_t frame_number) {
    const ConversionPlan* plan = state->plan;
    const void* frame = state->host->func_get_video_ex(frame_number, state->host_format);
    if (frame == nullptr) return false;
    prepare_slot(state, node->slot, frame_bytes_of(plan));
    begin_slot_write(node->write_counter);
    InterlockedExchange(node->frame_cell, EMPTY_FRAME_CELL);
    const bool aligned = reinterpret_cast<uintptr_t>(frame) % 16 == 0;
    if (!state->workers_decided) start_workers(state);
    if (state->workers != nullptr) {
        convert_with_workers(state->workers, *plan, node->slot, static_cast<const uint8_t*>(frame),
                             aligned);
    } else {
        const Converter convert = aligned ? plan->convert_aligned : plan->convert_unaligned;
        convert(node->slot, static_cast<const uint8_t*>(frame), plan->bytes_per_pixel, plan->height,
                plan->width, plan->src_stride, plan->pitch);
    }
    InterlockedExchange(node->frame_cell, frame_number);
    end_slot_write(node->write_counter);
    ++state->produced_counter;
    return true;
}

// Once per 15 frames, not per frame: the preview and the remaining-time
// display cost the host more than a frame's conversion.
void report_progress(ServeState* state) {
    if (state->produced_counter <= 15) return;
    state->produced_counter -= 15;
    state->host->func_update_preview();
    state->host->func_rest_time_disp(state->position, state->host->n);
}

// Writes at most the span's slots from the position onward, so the slots just
// behind the client keep their frames for a short step back.
uint32_t read_ahead_span(const ServeState* state) {
    return (static_cast<uint32_t>(state->slot_count) * 2u + 2u) / 3u;
}

SweepEnd sweep(ServeState* state, bool forwards) {
    const int32_t start = state->position;
    const int64_t frame_count = state->host->n;
    const uint32_t span = read_ahead_span(state);
    SlotNode* node = slot_node_of_frame(state, start);
    for (uint32_t i = 0; i < span; ++i) {
        const int64_t frame = forwards ? int64_t{start} + i : int64_t{start} - i;
        if (frame >= 0 && frame < frame_count && *node->frame_cell != frame) {
            if (!fill_slot(state, node, static_cast<int32_t>(frame))) return SweepEnd::host_failed;
        }
        node = forwards ? node->next : node->previous;
        report_progress(state);
        if (run_over(state)) return SweepEnd::run_over;
        if (state->pending && !serve_pending_request(state)) return SweepEnd::host_failed;
        serve_pending_audio(state);
        if (state->position != start) return SweepEnd::moved;
    }
    return SweepEnd::finished;
}

}  // namespace

bool serve_pending_request(ServeState* state) {
    if (!state->pending) return true;
    const int32_t frame = state->requested_frame;
    SlotNode* node = slot_node_of_frame(state, frame);
    bool served = true;
    if (*node->frame_cell != frame) served = fill_slot(state, node, frame);
    // The client is woken whatever happened; it trusts only the frame cell.
    if (state->event != nullptr) SetEvent(state->event);
    state->pending = false;
    report_progress(state);
    return served;
}

bool serve_pass(ServeState* state, bool* done) {
    if (run_over(state)) {
        *done = true;
        return true;
    }
    if (state->pending && !serve_pending_request(state)) return false;
    // A frame asked for goes first; the sound's answer comes before any
    // frame read ahead, and between them in a sweep.
    serve_pending_audio(state);
    if (!reading_ahead(state)) return true;
    // An idle client costs nothing: sweep only when a message came since the last sweep.
    if (state->activity_counter == state->last_seen_activity) return true;
    state->last_seen_activity = state->activity_counter;
    const bool forwards = state->direction_counter > 0;
    for (;;) {
        switch (sweep(state, forwards)) {
            case SweepEnd::host_failed:
                return false;
            case SweepEnd::run_over:
                *done = true;
                return true;
            case SweepEnd::finished:
                return true;
            case SweepEnd::moved:
                if (!reading_ahead(state)) return true;
                break;
        }
    }
}

bool serve_until_done(ServeState* state) {
    for (;;) {
        bool done = false;
        if (!serve_pass(state, &done)) return false;
        if (done) return true;
        // A client that connected before the frame area was prepared would
        // pay the first touch of every page it reads through: the server
        // touches what is left a small step at a time while it has nothing
        // else to do, only looks whether the client went after each step,
        // and the next pass serves any request that came meanwhile.
        const bool prepared = prepare_section_step(state, SERVING_PREPARE_STEP_BYTES);
        if (!wait_for_client(state, prepared ? 0 : INFINITE)) return false;
    }
}
