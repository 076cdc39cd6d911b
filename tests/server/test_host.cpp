#include "test_host.h"

#include "vesk_win32_ext.h"

namespace {

TestExport* g_current = nullptr;

BOOL test_is_abort(void) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    ++g_current->abort_queries;
    return g_current->abort_hook() ? TRUE : FALSE;
}

BOOL test_rest_time_disp(int, int) {
    return TRUE;
}
BOOL test_update_preview(void) {
    return TRUE;
}
void* test_get_video_ex(int, DWORD) {
    return nullptr;
}

int catch_box(void* context, HWND, const char* text, const char* caption, UINT type) {
    auto* catcher = static_cast<MessageBoxCatcher*>(context);
    catcher->texts.emplace_back(text != nullptr ? text : "");
    catcher->captions.emplace_back(caption != nullptr ? caption : "(null)");
    catcher->types.push_back(type);
    return IDOK;
}

}  // namespace

void set_up_export(TestExport& test_export, const std::string& savefile, int width, int height,
                   int frames) {
    g_current = &test_export;
    test_export.savefile = savefile;
    test_export.record = OUTPUT_INFO{};
    test_export.record.w = width;
    test_export.record.h = height;
    test_export.record.n = frames;
    test_export.record.rate = 30000;
    test_export.record.scale = 1001;
    test_export.record.savefile = test_export.savefile.data();
    test_export.record.func_is_abort = test_is_abort;
    test_export.record.func_rest_time_disp = test_rest_time_disp;
    test_export.record.func_update_preview = test_update_preview;
    test_export.record.func_get_video_ex = test_get_video_ex;
}

MessageBoxCatcher::MessageBoxCatcher() {
    vesk_set_message_box_handler(catch_box, this);
}

MessageBoxCatcher::~MessageBoxCatcher() {
    vesk_set_message_box_handler(nullptr, nullptr);
}

std::string section_name_of(const std::string& savefile) {
    const size_t slash = savefile.rfind('/');
    return slash == std::string::npos ? savefile : savefile.substr(slash + 1);
}
