// The export's sound, served beside the frames through objects of the run's
// own (common/audio_layout.h). Opening it is never fatal: an export whose
// sound cannot be served (no sound, a format the protocol cannot carry, a
// name in use, no memory) is served without it, frames as before.
#pragma once

#include "serve_state.h"

// Makes the sound section and event for an export that has sound; fills
// the header, its magic last.
void open_audio_service(ServeState* state, const char* section_name);
// WM_SRV_AUDIO: takes the request when a client is connected and the range
// lies in the sound; 1 when taken, 0 when refused. Fetches nothing.
LRESULT handle_audio_request(ServeState* state, WPARAM count, LPARAM first);
// Answers the outstanding request, if any: fetches its samples from the
// editor, writes them and the answer, and sets the sound event. The serving
// loop calls it between frames.
void serve_pending_audio(ServeState* state);
// Releases the sound section and event; idempotent.
void close_audio_service(ServeState* state);
