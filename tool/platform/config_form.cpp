// The configuration dialog as a terminal form: the controls in the dialog's
// own order, numbered where the user can act on them, and one command a line
// on standard input. End of input walks away from the dialog (a cancel).
// The dialog's captions are shown in English with the plug-in's own words
// after them, and a box's caption on the box's line, so the boxes can be
// told apart.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "config_drivers.h"
#include "plugin_texts.h"
#include "settings/dialog_template.h"

namespace {

constexpr UINT MAX_CONTROLS = 64;

struct FormControl {
    VeskDialogControl control;
    int number = 0;  // 0: nothing to act on (labels, group boxes)
    // A box's caption: the dialog's label for it, shown on the box's line.
    std::string caption;
    bool is_caption = false;  // a label shown on its box's line, not on its own
    int buddy = 0;            // arrows: the number of the box they step (the control before)
};

// Which label of the dialog names which box. The dialog places each label
// beside its box; the template lists them apart.
struct BoxCaption {
    int box_id;
    const char* caption;
};
constexpr BoxCaption BOX_CAPTIONS[] = {
    {ID_BUFFER_COUNT, "バッファサイズ（YC48相当）"},
    {ID_WORK_DIR, "作業ディレクトリ"},
    {ID_COMMAND_LINE, "コマンドライン"},
};

bool is_class(const VeskDialogControl& control, const char* name) {
    return std::string(control.class_name) == name;
}

bool is_group_box(const VeskDialogControl& control) {
    return is_class(control, "BUTTON") && (control.style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool is_check_box(const VeskDialogControl& control) {
    const DWORD type = control.style & BS_TYPEMASK;
    return is_class(control, "BUTTON") && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX);
}

std::string window_text(HWND window) {
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(
        static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<FormControl> list_controls(HWND dialog) {
    VeskDialogControl controls[MAX_CONTROLS];
    const UINT count = std::min(vesk_dialog_controls(dialog, controls, MAX_CONTROLS), MAX_CONTROLS);
    std::vector<FormControl> form;
    int next = 1;
    for (UINT i = 0; i < count; ++i) {
        FormControl entry{controls[i], 0, {}, false, 0};
        if (!is_class(controls[i], "STATIC") && !is_group_box(controls[i])) entry.number = next++;
        if (is_class(controls[i], "msctls_updown32") && !form.empty())
            entry.buddy = form.back().number;
        form.push_back(entry);
    }
    for (const BoxCaption& known : BOX_CAPTIONS) {
        FormControl* box = nullptr;
        FormControl* label = nullptr;
        for (FormControl& entry : form) {
            if (entry.control.id == known.box_id && is_class(entry.control, "EDIT")) box = &entry;
            if (is_class(entry.control, "STATIC") &&
                window_text(entry.control.window) == known.caption)
                label = &entry;
        }
        if (box == nullptr || label == nullptr) continue;
        box->caption = known.caption;
        label->is_caption = true;
    }
    return form;
}

// What the user calls a control: its caption or text in English.
std::string english_name(const FormControl& entry) {
    const VeskDialogControl& c = entry.control;
    const std::string text = entry.caption.empty() ? window_text(c.window) : entry.caption;
    const char* english = plugin_text_in_english(text);
    if (english != nullptr) return english;
    if (!text.empty()) return text;
    return is_class(c, "EDIT") ? "text box" : c.class_name;
}

void print_control(const FormControl& entry) {
    const VeskDialogControl& c = entry.control;
    char number[8] = "    ";
    if (entry.number != 0) std::snprintf(number, sizeof number, "%3d", entry.number);
    const std::string raw_text = window_text(c.window);
    const std::string text = plugin_text_for_user(raw_text);
    if (entry.is_caption) return;
    if (is_class(c, "STATIC")) {
        std::printf("      %s\n", text.c_str());
    } else if (is_group_box(c)) {
        std::printf("      --- %s ---\n", text.c_str());
    } else if (is_check_box(c)) {
        const bool checked = SendMessageA(c.window, BM_GETCHECK, 0, 0) == BST_CHECKED;
        std::printf("%s  [%c] %s\n", number, checked ? 'x' : ' ', text.c_str());
    } else if (is_class(c, "BUTTON")) {
        std::printf("%s  ( %s )\n", number, text.c_str());
    } else if (is_class(c, "EDIT")) {
        const char* note = (c.style & ES_NUMBER) != 0              ? "  (digits only)"
                           : (c.ex_style & WS_EX_ACCEPTFILES) != 0 ? "  (accepts dropped files)"
                                                                   : "";
        const std::string caption =
            entry.caption.empty() ? std::string() : plugin_text_for_user(entry.caption) + ": ";
        std::printf("%s  %s[%s]%s\n", number, caption.c_str(), raw_text.c_str(), note);
    } else if (is_class(c, "msctls_updown32")) {
        std::printf("%s  <up/down arrows of %d>  (\"%d +N\" or \"%d -N\" clicks them)\n", number,
                    entry.buddy, entry.number, entry.number);
    } else {
        std::printf("%s  %s: %s\n", number, c.class_name, text.c_str());
    }
}

void print_form(HWND dialog, const std::vector<FormControl>& form) {
    std::printf("\n== %s ==\n", plugin_text_for_user(window_text(dialog)).c_str());
    for (const FormControl& entry : form) print_control(entry);
}

// The commands, then each control the user can act on with its number.
void print_help(const std::vector<FormControl>& form) {
    std::printf(
        "commands:\n"
        "  N               click control N (a check box, OK or Cancel)\n"
        "  N TEXT          type TEXT into box N, replacing what it holds\n"
        "  clear N         empty box N\n"
        "  N +K | N -K     click the up or down arrow of control N, K times\n"
        "  drop N PATH...  drop files on box N (quote paths with blanks)\n"
        "  ok | cancel     press OK or Cancel\n"
        "  help | ?        this text; end of input cancels\n"
        "controls:\n");
    for (const FormControl& entry : form) {
        if (entry.number == 0) continue;
        const std::string name = is_class(entry.control, "msctls_updown32")
                                     ? "up/down arrows of " + std::to_string(entry.buddy)
                                     : english_name(entry);
        std::printf("  %-3d %s\n", entry.number, name.c_str());
    }
}

// Words of a line; double quotes group blanks into one word.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool in_word = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

const FormControl* find_numbered(const std::vector<FormControl>& form, const std::string& word) {
    char* end = nullptr;
    const long number = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || number <= 0) return nullptr;
    for (const FormControl& entry : form)
        if (entry.number == number) return &entry;
    return nullptr;
}

void press(FormDriver& form, HWND dialog, int id) {
    form.outcome.pressed = id;
    vesk_dialog_click(GetDlgItem(dialog, id));
}

void drop(const FormControl& target, const std::vector<std::string>& words) {
    std::vector<const char*> paths;
    for (size_t i = 2; i < words.size(); ++i) paths.push_back(words[i].c_str());
    if (paths.empty() || !vesk_dialog_drop_files(target.control.window, paths.data(),
                                                 static_cast<UINT>(paths.size())))
        std::printf("control %d does not take dropped files\n", target.number);
}

// Acts on control `target` with the rest of the line (after its number).
void act_on(FormDriver& form, HWND dialog, const FormControl& target, const std::string& rest) {
    const VeskDialogControl& c = target.control;
    if (is_class(c, "EDIT")) {
        if (rest.empty()) {
            std::printf("type \"%d TEXT\" to replace the text, or \"clear %d\"\n", target.number,
                        target.number);
        } else {
            vesk_dialog_type_text(c.window, rest.c_str(), TRUE);
        }
    } else if (is_class(c, "msctls_updown32")) {
        char* end = nullptr;
        const long clicks = std::strtol(rest.c_str(), &end, 10);
        if (rest.empty() || *end != '\0' || (rest[0] != '+' && rest[0] != '-')) {
            std::printf("type \"%d +N\" or \"%d -N\"\n", target.number, target.number);
        } else {
            vesk_dialog_spin(c.window, static_cast<int>(clicks));
        }
    } else if (c.id == IDOK || c.id == IDCANCEL) {
        press(form, dialog, c.id);
    } else {
        vesk_dialog_click(c.window);
    }
}

void run_command(FormDriver& form, HWND dialog, const std::vector<FormControl>& controls,
                 const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return;
    if (words[0] == "ok") return press(form, dialog, IDOK);
    if (words[0] == "cancel") return press(form, dialog, IDCANCEL);
    if (words[0] == "help" || words[0] == "?") {
        // The list stays in sight: the form is not drawn again over it.
        form.redraw = false;
        return print_help(controls);
    }
    if ((words[0] == "clear" || words[0] == "drop") && words.size() >= 2) {
        const FormControl* target = find_numbered(controls, words[1]);
        if (target == nullptr) {
            std::printf("no control %s\n", words[1].c_str());
        } else if (words[0] == "drop") {
            drop(*target, words);
        } else if (is_class(target->control, "EDIT")) {
            vesk_dialog_type_text(target->control.window, "", TRUE);
        }
        return;
    }
    const FormControl* target = find_numbered(controls, words[0]);
    if (target == nullptr) {
        std::printf("unknown command \"%s\" (help lists them)\n", line.c_str());
        return;
    }
    // The text is the rest of the line as typed, blanks and all.
    const size_t start = line.find_first_not_of(" \t", line.find(words[0]) + words[0].size());
    act_on(form, dialog, *target, start == std::string::npos ? std::string() : line.substr(start));
}

}  // namespace

BOOL drive_by_form(void* context, HWND dialog) {
    auto* form = static_cast<FormDriver*>(context);
    const std::vector<FormControl> controls = list_controls(dialog);
    if (form->redraw) print_form(dialog, controls);
    form->redraw = true;
    std::printf("> ");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::printf("\n");
        form->outcome.pressed = 0;
        return FALSE;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run_command(*form, dialog, controls, line);
    std::fflush(stdout);
    return TRUE;
}
