// The one teardown of a serving run. Each step runs only if its field is set
// and empties it, so a half-opened state and a second call are both safe.
#include "audio_service.h"
#include "client_watch.h"
#include "lifecycle.h"

namespace {

void free_block(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

void close_message_window(MessageWindow* record) {
    // Taken out first, so a message that arrives while the window is being
    // destroyed finds no window to reach.
    HWND window = static_cast<HWND>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&record->window), nullptr));
    if (window != nullptr) DestroyWindow(window);
    if (record->class_atom != 0)
        UnregisterClassA(MAKEINTATOM(record->class_atom), record->instance);
    free_block(record);
}

}  // namespace

void release_workers(ServeState* state) {
    if (state->workers == nullptr) return;
    // A helper that did not end keeps its crew: the memory is left to it.
    if (stop_conversion_workers(state->workers)) free_block(state->workers);
    state->workers = nullptr;
}

void close_serving(ServeState* state) {
    if (state->header != nullptr) {
        // A full barrier: a client that wakes from the event below already reads 0.
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&state->header->format), 0);
        state->header = nullptr;
    }
    remove_marker_file(state);
    if (state->event != nullptr) {
        SetEvent(state->event);
        CloseHandle(state->event);
        state->event = nullptr;
    }
    close_client_mutex(state);
    close_audio_service(state);
    if (state->message_window != nullptr) {
        close_message_window(state->message_window);
        state->message_window = nullptr;
    }
    release_workers(state);
    if (state->view != nullptr) {
        UnmapViewOfFile(state->view);
        state->view = nullptr;
    }
    if (state->mapping != nullptr) {
        CloseHandle(state->mapping);
        state->mapping = nullptr;
    }
    if (state->slot_nodes != nullptr) {
        free_block(state->slot_nodes);
        state->slot_nodes = nullptr;
    }
    if (state->plan != nullptr) {
        // Made with new (std::nothrow) when the client connected.
        delete state->plan;
        state->plan = nullptr;
    }
}
