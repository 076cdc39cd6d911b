/*
 * Scripts the user of a modal dialog. The constructor installs drive as the dialog driver and
 * answer_box as the message-box handler, and the destructor sets both to null instead of restoring
 * earlier ones, so two scripts must not overlap. The free helpers look up a control by id and pass
 * it to the layer's typing, pasting, clicking and dropping calls.
 */
#include "dialog_script.h"

DialogScript::DialogScript() {
    vesk_set_dialog_driver(&DialogScript::drive, this);
    vesk_set_message_box_handler(&DialogScript::answer_box, this);
}

DialogScript::~DialogScript() {
    vesk_set_dialog_driver(nullptr, nullptr);
    vesk_set_message_box_handler(nullptr, nullptr);
}

DialogScript& DialogScript::then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

DialogScript& DialogScript::press(int button_id) {
    return then([button_id](HWND dialog) { click(dialog, button_id); });
}

BOOL DialogScript::drive(void* context, HWND dialog) {
    auto* script = static_cast<DialogScript*>(context);
    ++script->turns_;
    // Every turn is counted, even one that finds no step left; FALSE then makes the layer walk
    // away and escape the dialog.
    if (script->next_ >= script->steps_.size()) return FALSE;
    // next_ moves on before the step runs, so a turn started from inside a step takes the
    // following step.
    script->steps_[script->next_++](dialog);
    return TRUE;
}

int DialogScript::answer_box(void* context, HWND owner, const char* text, const char* caption,
                             UINT type) {
    auto* script = static_cast<DialogScript*>(context);
    script->boxes_.push_back(
        {text != nullptr ? text : "", caption != nullptr ? caption : "", owner == nullptr, type});
    return IDOK;
}

HWND item(HWND dialog, int id) {
    return GetDlgItem(dialog, id);
}

void type_into(HWND dialog, int id, const std::string& text) {
    vesk_dialog_type_text(item(dialog, id), text.c_str(), TRUE);
}

void paste_into(HWND dialog, int id, const std::string& text) {
    vesk_dialog_paste_text(item(dialog, id), text.c_str());
}

void click(HWND dialog, int id) {
    vesk_dialog_click(item(dialog, id));
}

void drop_on(HWND dialog, int id, const std::vector<std::string>& paths) {
    std::vector<const char*> pointers;
    for (const std::string& path : paths) pointers.push_back(path.c_str());
    vesk_dialog_drop_files(item(dialog, id), pointers.data(), static_cast<UINT>(pointers.size()));
}

std::string text_of(HWND dialog, int id) {
    HWND control = item(dialog, id);
    // The buffer gets room for the terminator, and the string is then cut to the count
    // GetWindowTextA returns, which can be less than the reported length.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(control)) + 1, '\0');
    text.resize(
        static_cast<size_t>(GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
    return text;
}
