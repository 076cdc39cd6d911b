// The server's side of the client's four messages. Every handler does a fixed
// amount of work and only changes the state; fetching and converting frames is
// the serving loop's business, which sees these changes between its steps.
#include "request_handling.h"

#include "carve_slots.h"
#include "client_watch.h"

namespace {

LRESULT slot_offset(const ServeState* state, const SlotNode* node) {
    return static_cast<LRESULT>(node->slot - state->view);
}

// Only requests that miss the ring steer read-ahead: a step forwards counts
// up, a step backwards counts down, a reversal or a jump past half the ring
// starts over from 0, anything else leaves the counter alone. The step is
// taken from the client's position, not from the previous miss: a reader
// that finds many frames in place and then misses one (the server was held
// up once) has moved on by one frame, not jumped from a miss long behind it.
int32_t steered_direction(const ServeState* state, int32_t frame) {
    const int32_t counter = state->direction_counter;
    // Wrapping subtraction: the difference of two frame numbers is a signed 32-bit value.
    const int32_t step =
        static_cast<int32_t>(static_cast<uint32_t>(frame) - static_cast<uint32_t>(state->position));
    if (step == 1) return counter < 0 ? 0 : counter + 1;
    if (step == -1) return counter > 0 ? 0 : counter - 1;
    const uint32_t magnitude =
        step < 0 ? 0u - static_cast<uint32_t>(step) : static_cast<uint32_t>(step);
    const uint32_t half_ring = static_cast<uint32_t>(state->slot_count) >> 1;
    return magnitude > half_ring ? 0 : counter;
}

bool client_connected(const ServeState* state) {
    return state->header != nullptr && state->header->format != 0 && state->slot_nodes != nullptr &&
           state->slot_count > 0;
}

// The frame number a message names, clamped into the clip: a number at or past
// the frame count (unsigned, so -1 too) becomes the last frame, or 0 when there
// are no frames.
int32_t clamp_frame(const ServeState* state, LPARAM frame) {
    const int32_t frame_count = state->host != nullptr ? state->host->n : 0;
    if (frame_count <= 0) return 0;
    const uint32_t k = static_cast<uint32_t>(frame);
    if (k >= static_cast<uint32_t>(frame_count)) return frame_count - 1;
    return static_cast<int32_t>(k);
}

}  // namespace

LRESULT handle_connect(ServeState* state, int32_t format, int32_t alignment) {
    ++state->activity_counter;
    if (state->header == nullptr || state->header->format != 0) return 0;
    // A client that took the liveness mutex and died before its connect was
    // handled is not waited for.
    if (client_died_before_connect(state)) return 0;
    int32_t pitch = alignment;
    if (!negotiate_pitch(format, state->header->width, state->header->height, &pitch)) return 0;
    if (!carve_slots(state, format, pitch, *state->settings)) return 0;
    return format;
}

LRESULT handle_request(ServeState* state, LPARAM frame) {
    ++state->activity_counter;
    if (!client_connected(state)) return 0;
    const int32_t k = clamp_frame(state, frame);
    const SlotNode* node = slot_node_of_frame(state, k);
    if (*node->frame_cell == k) {
        // Ready: the client only has to look again. Nothing here was asked of
        // the loop, so the pending request and the direction stay as they are.
        state->position = k;
        if (state->event != nullptr) SetEvent(state->event);
        return slot_offset(state, node);
    }
    state->direction_counter = steered_direction(state, k);
    state->requested_frame = k;
    state->position = k;
    state->pending = true;
    return slot_offset(state, node);
}

LRESULT handle_position(ServeState* state, LPARAM frame) {
    ++state->activity_counter;
    state->position = clamp_frame(state, frame);
    return -1;
}

LRESULT handle_watch(ServeState* state) {
    ++state->activity_counter;
    if (client_connected(state)) watch_client(state);
    return 0;
}

LRESULT handle_disconnect(ServeState* state) {
    ++state->activity_counter;
    // Only a connected client can leave: a disconnect that comes before any
    // connect (from a client whose connect timed out and was never handled)
    // must not end the run of the next client before it begins.
    if (!client_connected(state)) return 0;
    // A negative position is what ends the serving loop.
    state->position = -1;
    return 0;
}
