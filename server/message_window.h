// The message-only window through which the client talks to the server.
#pragma once

#include "serve_state.h"

constexpr char MESSAGE_WINDOW_CLASS[] = "vesk_srv_msg";

// Fills the record (instance; no window; state) and registers the class,
// keeping the atom (0 on failure). Returns the record.
MessageWindow* register_message_class(HINSTANCE instance, ServeState* state, MessageWindow* record);
// Creates the window unless it exists; false when there is no class or no window.
bool create_message_window(MessageWindow* record);
