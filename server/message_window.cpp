// The message-only window through which the client talks to the server.
#include "message_window.h"

#include "common/section_layout.h"
#include "audio_service.h"
#include "request_handling.h"

// The class record is 48 bytes wherever pointers are 32 bits wide.
static_assert(sizeof(void*) != 4 || sizeof(WNDCLASSEXA) == 48);

namespace {

// The client messages. Before WM_CREATE has stored the record there is no
// serving run to hand them to, and each answers as a refusal would.
LRESULT dispatch_client_message(MessageWindow* record, UINT message, WPARAM wParam, LPARAM lParam) {
    if (record == nullptr) return 0;
    ServeState* state = record->state;
    switch (message) {
        case WM_SRV_CONNECT:
            return handle_connect(state, static_cast<int32_t>(wParam),
                                  static_cast<int32_t>(lParam));
        case WM_SRV_REQUEST:
            return handle_request(state, lParam);
        case WM_SRV_POSITION:
            return handle_position(state, lParam);
        case WM_SRV_WATCH:
            return handle_watch(state);
        case WM_SRV_AUDIO:
            return handle_audio_request(state, wParam, lParam);
        default:  // WM_SRV_DISCONNECT
            return handle_disconnect(state);
    }
}

// Keeps the record WM_CREATE brings (the creation parameter) in the window's
// user data and hands it the client messages; everything else goes to
// DefWindowProcA.
LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* record = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_SRV_CONNECT:
        case WM_SRV_REQUEST:
        case WM_SRV_POSITION:
        case WM_SRV_DISCONNECT:
        case WM_SRV_WATCH:
        case WM_SRV_AUDIO:
            return dispatch_client_message(record, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

MessageWindow* register_message_class(HINSTANCE instance, ServeState* state,
                                      MessageWindow* record) {
    record->instance = instance;
    record->window = nullptr;
    record->state = state;

    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof(WNDCLASSEXA);
    window_class.lpfnWndProc = message_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = MESSAGE_WINDOW_CLASS;
    record->class_atom = RegisterClassExA(&window_class);
    return record;
}

bool create_message_window(MessageWindow* record) {
    if (record->window != nullptr) return true;
    if (record->class_atom == 0) return false;
    // The record travels as the creation parameter; WM_CREATE keeps it in
    // the window before CreateWindowExA returns.
    record->window = CreateWindowExA(0, MAKEINTATOM(record->class_atom), nullptr, 0, 0, 0, 0, 0,
                                     HWND_MESSAGE, nullptr, record->instance, record);
    return record->window != nullptr;
}
