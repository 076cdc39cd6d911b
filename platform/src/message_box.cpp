// Message boxes without a display: the host's handler answers them, or the
// caption and text go to standard error and the answer is IDOK.
#include <cstdio>
#include <mutex>

#include "vesk_win32_ext.h"
#include "window_internal.h"

namespace {

std::mutex handler_lock;
VeskMessageBoxHandler installed_handler = nullptr;
void* installed_context = nullptr;

}  // namespace

void vesk_set_message_box_handler(VeskMessageBoxHandler handler, void* context) {
    std::lock_guard<std::mutex> guard(handler_lock);
    installed_handler = handler;
    installed_context = context;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    VeskMessageBoxHandler handler;
    void* context;
    {
        std::lock_guard<std::mutex> guard(handler_lock);
        handler = installed_handler;
        context = installed_context;
    }
    const char* shown_caption = caption != nullptr ? caption : "Error";
    const char* shown_text = text != nullptr ? text : "";
    // A message box is a modal loop: the thread's windows keep being served
    // while it is up, which the handler may do through vesk_pump_messages.
    vesk::win32::enter_modal_loop();
    int answer = IDOK;
    if (handler != nullptr) {
        answer = handler(context, owner, shown_text, shown_caption, type);
    } else {
        vesk::win32::pump_messages();
        std::fprintf(stderr, "%s: %s\n", shown_caption, shown_text);
        std::fflush(stderr);
    }
    vesk::win32::leave_modal_loop();
    return answer;
}

BOOL vesk_pump_messages(void) {
    return vesk::win32::pump_messages() ? TRUE : FALSE;
}
