/*
 * Test helpers: SpineExport makes a fake-editor export whose abort check says yes at every call,
 * and MessageBoxCatcher installs catch_box for its own lifetime, so each box is collected and
 * answered OK.
 */
#include "test_host.h"

#include "vesk_win32_ext.h"

namespace {

int catch_box(void* context, HWND, const char* text, const char* caption, UINT type) {
    auto* catcher = static_cast<MessageBoxCatcher*>(context);
    catcher->texts.emplace_back(text != nullptr ? text : "");
    // A null text is recorded as empty and a null caption as "(null)".
    catcher->captions.emplace_back(caption != nullptr ? caption : "(null)");
    catcher->types.push_back(type);
    return IDOK;
}

}  // namespace

SpineExport::SpineExport(const std::string& savefile, int32_t width, int32_t height, int32_t frames)
    : FakeEditor(test_support::FakeClip{width, height, frames, 30000, 1001}, savefile) {
    abort_when = [](int) { return true; };
}

MessageBoxCatcher::MessageBoxCatcher() {
    vesk_set_message_box_handler(catch_box, this);
}

MessageBoxCatcher::~MessageBoxCatcher() {
    vesk_set_message_box_handler(nullptr, nullptr);
}

// Everything after the last '/': "a/b.avu" gives "b.avu", and a name without a slash comes back
// whole.
std::string section_name_of(const std::string& savefile) {
    const size_t slash = savefile.rfind('/');
    return slash == std::string::npos ? savefile : savefile.substr(slash + 1);
}
