// The configuration dialog as a terminal form: the controls in the dialog's
// own order, numbered where the user can act on them, and one command a line
// on standard input. End of input walks away from the dialog (a cancel).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "config_drivers.h"

namespace {

constexpr UINT MAX_CONTROLS = 64;

struct FormControl {
    VeskDialogControl control;
    int number = 0;  // 0: nothing to act on (labels, group boxes)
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
        FormControl entry{controls[i], 0};
        if (!is_class(controls[i], "STATIC") && !is_group_box(controls[i])) entry.number = next++;
        form.push_back(entry);
    }
    return form;
}

void print_control(const FormControl& entry) {
    const VeskDialogControl& c = entry.control;
    char number[8] = "    ";
    if (entry.number != 0) std::snprintf(number, sizeof number, "%3d", entry.number);
    const std::string text = window_text(c.window);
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
        std::printf("%s  [%s]%s\n", number, text.c_str(), note);
    } else if (is_class(c, "msctls_updown32")) {
        std::printf("%s  <up/down arrows>  (\"%d +N\" or \"%d -N\" clicks them)\n", number,
                    entry.number, entry.number);
    } else {
        std::printf("%s  %s: %s\n", number, c.class_name, text.c_str());
    }
}

void print_form(HWND dialog, const std::vector<FormControl>& form) {
    std::printf("\n== %s ==\n", window_text(dialog).c_str());
    for (const FormControl& entry : form) print_control(entry);
}

void print_help() {
    std::printf(
        "commands:\n"
        "  N               click control N (a check box, OK or Cancel)\n"
        "  N TEXT          type TEXT into box N, replacing what it holds\n"
        "  clear N         empty box N\n"
        "  N +K | N -K     click the up or down arrow of control N, K times\n"
        "  drop N PATH...  drop files on box N (quote paths with blanks)\n"
        "  ok | cancel     press OK or Cancel\n"
        "  help            this text; end of input cancels\n");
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
    if (words[0] == "help" || words[0] == "?") return print_help();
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
    print_form(dialog, controls);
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
