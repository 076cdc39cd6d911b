// The output entry and the opening and closing of a serving run.
#pragma once

#include "serve_state.h"

// The module instance, kept by the module entry; the window class is
// registered and the window created under it.
HINSTANCE module_instance();
void set_module_instance(HINSTANCE instance);

// Runs one serving run from start to end; TRUE in every case.
BOOL func_output(OUTPUT_INFO* host);
// Sets a state up with the initial values of a new export.
void init_serve_state(ServeState* state, OUTPUT_INFO* host, ServerSettings* settings);
// Creates the section, event, window, header and marker file; on failure what
// was created stays in the state for close_serving.
bool open_serving(ServeState* state);
// Releases everything the state holds; safe in any condition, idempotent.
void close_serving(ServeState* state);
// Ends the run's conversion helpers and frees their crew; empties the field.
void release_workers(ServeState* state);
// Creates the marker file at the export's path: never through a link, only
// as a regular file; a refusal is shown with the system's text.
bool create_marker_file(ServeState* state);
// Closes the marker file and deletes it if the path still names that file,
// still empty; empties the field. Nothing happens without a marker file.
void remove_marker_file(ServeState* state);
