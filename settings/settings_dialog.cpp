// Dialog 102's procedures. The dialog reads the settings once when it opens
// and writes them only on OK.
#include "settings_dialog.h"

#include <cstring>

#include "common/section_layout.h"
#include "dialog_template.h"
#include "server_settings.h"

namespace {

// The edit control's procedure from before the path boxes were subclassed.
// Both boxes are edit controls of the same class, so the one taken from the
// working-directory box serves both.
WNDPROC g_previous_edit_proc = nullptr;

constexpr char NO_COMMAND_TEXT[] = "コマンドが設定されていません";

// Every nonzero byte counts as set, so a stored 2 or 255 shows checked (a
// check state of 2 would be the indeterminate one, which reads back as off).
UINT check_state_of(uint8_t flag) {
    return flag != 0 ? BST_CHECKED : BST_UNCHECKED;
}

uint8_t flag_of(HWND dialog, int id) {
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
}

// Window procedure of the two path boxes: takes files dropped on them and
// passes every other message to the edit control's own procedure.
LRESULT CALLBACK path_edit_proc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);

void subclass_path_boxes(HWND dialog) {
    const LONG_PTR path_proc = reinterpret_cast<LONG_PTR>(path_edit_proc);
    g_previous_edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(GetDlgItem(dialog, ID_WORK_DIR), GWLP_WNDPROC, path_proc));
    SetWindowLongPtrA(GetDlgItem(dialog, ID_COMMAND_LINE), GWLP_WNDPROC, path_proc);
}

void restore_path_boxes(HWND dialog) {
    if (g_previous_edit_proc == nullptr) return;
    const LONG_PTR previous = reinterpret_cast<LONG_PTR>(g_previous_edit_proc);
    SetWindowLongPtrA(GetDlgItem(dialog, ID_WORK_DIR), GWLP_WNDPROC, previous);
    SetWindowLongPtrA(GetDlgItem(dialog, ID_COMMAND_LINE), GWLP_WNDPROC, previous);
}

void read_buffer_count(HWND dialog, ServerSettings& settings) {
    BOOL translated = FALSE;
    const UINT count = GetDlgItemInt(dialog, ID_BUFFER_COUNT, &translated, FALSE);
    if (!translated) return;
    if (count < static_cast<UINT>(MIN_BUFFER_COUNT) || count > static_cast<UINT>(MAX_BUFFER_COUNT))
        return;
    settings.buffer_count = static_cast<int32_t>(count);
}

// Fills the controls from the settings and subclasses the two path boxes.
void settings_dialog_init(HWND dialog) {
    const ServerSettings& settings = server_settings();
    CheckDlgButton(dialog, ID_USE_MMX, check_state_of(settings.use_mmx));
    CheckDlgButton(dialog, ID_USE_SSE2, check_state_of(settings.use_sse2));
    CheckDlgButton(dialog, ID_RUN_COMMAND, check_state_of(settings.run_command));
    SetDlgItemTextA(dialog, ID_WORK_DIR, settings.work_dir);
    SetDlgItemTextA(dialog, ID_COMMAND_LINE, settings.command_line);
    SetDlgItemInt(dialog, ID_BUFFER_COUNT, static_cast<UINT>(settings.buffer_count), FALSE);
    SendDlgItemMessageA(dialog, ID_BUFFER_SPIN, UDM_SETRANGE32,
                        static_cast<WPARAM>(MIN_BUFFER_COUNT),
                        static_cast<LPARAM>(MAX_BUFFER_COUNT));
    subclass_path_boxes(dialog);
}

// Reads the controls back into the settings (the OK button).
void settings_dialog_apply(HWND dialog) {
    ServerSettings& settings = server_settings();
    settings.use_mmx = flag_of(dialog, ID_USE_MMX);
    settings.use_sse2 = flag_of(dialog, ID_USE_SSE2);
    settings.run_command = flag_of(dialog, ID_RUN_COMMAND);
    // Longer texts are cut without notice, never inside a double-byte character.
    GetDlgItemTextA(dialog, ID_WORK_DIR, settings.work_dir,
                    static_cast<int>(SETTINGS_WORK_DIR_SIZE));
    GetDlgItemTextA(dialog, ID_COMMAND_LINE, settings.command_line,
                    static_cast<int>(SETTINGS_COMMAND_LINE_SIZE));
    settings.work_dir[SETTINGS_WORK_DIR_SIZE - 1] = '\0';
    settings.command_line[SETTINGS_COMMAND_LINE_SIZE - 1] = '\0';
    if (settings.command_line[0] == '\0' && settings.run_command != 0) {
        MessageBoxA(nullptr, NO_COMMAND_TEXT, nullptr, MB_OK | MB_ICONERROR);
        settings.run_command = 0;
    }
    read_buffer_count(dialog, settings);
}

// A drop takes only the first file. The working-directory box is replaced by
// its path; the command box gets the path appended with nothing in between, so
// the user places blanks and quotation marks in the template.
LRESULT CALLBACK path_edit_proc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_DROPFILES)
        return CallWindowProcA(g_previous_edit_proc, box, message, wParam, lParam);

    HDROP drop = reinterpret_cast<HDROP>(wParam);
    char path[SETTINGS_WORK_DIR_SIZE] = {};
    DragQueryFileA(drop, 0, path, static_cast<UINT>(sizeof path));
    char text[SETTINGS_COMMAND_LINE_SIZE - 1 + SETTINGS_WORK_DIR_SIZE] = {};
    if (GetDlgCtrlID(box) != ID_WORK_DIR)
        GetWindowTextA(box, text, static_cast<int>(SETTINGS_COMMAND_LINE_SIZE));
    std::strcat(text, path);
    DragFinish(drop);
    SetWindowTextA(box, text);
    return 0;
}

}  // namespace

INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            settings_dialog_init(dialog);
            return TRUE;
        case WM_COMMAND:
            // The notification code in the high word does not matter.
            if (LOWORD(wParam) == IDOK) {
                settings_dialog_apply(dialog);
                EndDialog(dialog, 1);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, 2);
            }
            return FALSE;
        case WM_DESTROY:
            restore_path_boxes(dialog);
            return FALSE;
        default:
            return FALSE;
    }
}
