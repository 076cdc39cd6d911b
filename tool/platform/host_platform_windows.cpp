// The tool's platform-specific parts on Windows (see host_platform.h).
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "host_platform.h"
#include "interrupt_dispatch.h"

namespace {

// ---- Interrupts: the console runs a control handler on a thread of its own,
// which is where the tool's function is called. Windows ends the process as
// soon as the handler of a close, logoff or shutdown event returns (or about
// 5 s after the event if it does not), so that handler waits for the tool's
// teardown first (interrupt_dispatch.h). A console program that loads user32,
// as the tool does, is not sent the logoff and shutdown events; they are
// handled here for the day it would be.
constexpr std::chrono::milliseconds TEARDOWN_BOUND{4000};
InterruptDispatch g_dispatch(TEARDOWN_BOUND);

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return g_dispatch.deliver(false) ? TRUE : FALSE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return g_dispatch.deliver(true) ? TRUE : FALSE;
        default:
            return FALSE;
    }
}

// ---- Message boxes: a WH_CBT hook on the thread sees each box as it is
// activated, reports it and presses its default button.
HHOOK g_hook = nullptr;
MessageBoxReport g_report = nullptr;
HWND g_answered = nullptr;

// A message box's text is its one static control with a text (the icon is a
// static control without one).
BOOL CALLBACK find_text(HWND child, LPARAM found) {
    char class_name[16] = "";
    GetClassNameA(child, class_name, sizeof class_name);
    if (lstrcmpiA(class_name, "Static") != 0 || GetWindowTextLengthA(child) == 0) return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// Whether the box shows the system's error icon.
BOOL CALLBACK find_error_icon(HWND child, LPARAM found) {
    const HICON error_icon = LoadIconA(nullptr, MAKEINTRESOURCEA(32513));  // IDI_ERROR
    const LRESULT icon = SendMessageA(child, STM_GETICON, 0, 0);
    if (icon == 0 || reinterpret_cast<HICON>(icon) != error_icon) return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

void answer(HWND box) {
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    HWND text_control = nullptr;
    EnumChildWindows(box, find_text, reinterpret_cast<LPARAM>(&text_control));
    std::string text(2048, '\0');
    if (text_control != nullptr)
        text.resize(static_cast<size_t>(
            GetWindowTextA(text_control, text.data(), static_cast<int>(text.size()))));
    else
        text.clear();
    bool error_icon = false;
    EnumChildWindows(box, find_error_icon, reinterpret_cast<LPARAM>(&error_icon));
    g_report(caption, text.c_str(), error_icon ? MB_ICONERROR : 0);
    const LRESULT default_id = SendMessageA(box, DM_GETDEFID, 0, 0);
    const WORD button = HIWORD(default_id) == DC_HASDEFID ? LOWORD(default_id) : IDOK;
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
}

LRESULT CALLBACK on_window_event(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wparam);
        char class_name[16] = "";
        // "#32770" is the dialog class, which message boxes are made of.
        if (window != g_answered && GetClassNameA(window, class_name, sizeof class_name) > 0 &&
            lstrcmpA(class_name, "#32770") == 0 && g_report != nullptr) {
            g_answered = window;
            answer(window);
        }
    }
    return CallNextHookEx(g_hook, code, wparam, lparam);
}

}  // namespace

bool install_interrupt_handler(void (*on_interrupt)(), bool every_interrupt) {
    g_dispatch.arm(on_interrupt, every_interrupt);
    if (SetConsoleCtrlHandler(on_console_control, TRUE) != FALSE) return true;
    g_dispatch.torn_down();
    return false;
}

void remove_interrupt_handler() {
    // First: a close event's handler waiting for the teardown returns (and
    // the process ends). The handler is taken out only after it, since taking
    // it out waits for the handlers that run (under wine at least).
    g_dispatch.torn_down();
    SetConsoleCtrlHandler(on_console_control, FALSE);
}

void set_binary_mode(FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

void treat_closed_pipe_as_write_error() {}  // a closed pipe is a write error already

bool standard_error_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool standard_output_is_pipe() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}

FILE* create_output_file(const std::string& path) {
    return std::fopen(path.c_str(), "wbN");  // N: not inherited
}

bool flush_to_disk(FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != FALSE;
}

bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool make_directories(const std::string& path) {
    for (size_t at = path.find_first_of("\\/", 1);; at = path.find_first_of("\\/", at + 1)) {
        const std::string prefix = at == std::string::npos ? path : path.substr(0, at);
        // A drive ("C:") is no directory to create.
        const bool drive = prefix.size() == 2 && prefix[1] == ':';
        if (!prefix.empty() && !drive && CreateDirectoryA(prefix.c_str(), nullptr) == FALSE &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

char path_separator() {
    return '\\';
}

// The process's own block, which CreateProcess hands on; the C runtime's
// copy is not what a launched command sees.
bool set_environment_variable(const std::string& name, const std::string& value) {
    return SetEnvironmentVariableA(name.c_str(), value.c_str()) != FALSE;
}

std::string absolute_path(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return path;
    return std::string(full, length);
}

std::string current_directory() {
    char directory[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory) return {};
    return std::string(directory, length);
}

std::string default_settings_directory() {
    const char* app_data = std::getenv("APPDATA");
    return std::string(app_data != nullptr && *app_data != '\0' ? app_data : ".") + "\\vesk";
}

std::string last_name_refusal() {
    return std::string();
}

// Windows keeps no note of its own: the thread's last error right after the
// plug-in returned is the best it can tell (the plug-in's teardown after a
// failed creation closes nothing that would set it again).
std::string last_failure_cause() {
    const DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) return std::string();
    char text[512] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text,
                       nullptr) == 0 &&
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0)
        return "error " + std::to_string(code);
    std::string cause = text;
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r' || cause.back() == ' '))
        cause.pop_back();
    return cause;
}

void forget_failure_cause() {
    SetLastError(ERROR_SUCCESS);
}

std::string section_cut_note() {
    return std::string();
}

std::string endpoint_folder_note() {
    return std::string();
}

HINSTANCE tool_instance() {
    return GetModuleHandleA(nullptr);
}

bool answer_message_boxes(MessageBoxReport report) {
    g_report = report;
    g_answered = nullptr;
    g_hook = SetWindowsHookExA(WH_CBT, on_window_event, nullptr, GetCurrentThreadId());
    return g_hook != nullptr;
}

void stop_answering_message_boxes() {
    if (g_hook != nullptr) UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    g_report = nullptr;
}

// The real dialog, shown to the user by the desktop; no script can play it.
int run_configuration_dialog(OUTPUT_PLUGIN_TABLE* table, HINSTANCE plugin,
                             const ConfigChanges& changes, MessageBoxReport) {
    if (changes.any()) return -1;
    return table->func_config(nullptr, plugin) != FALSE ? IDOK : IDCANCEL;
}

bool address_space_holds(uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes != static_cast<size_t>(bytes)) return false;  // beyond a 32-bit process
    void* reserved = VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE, PAGE_NOACCESS);
    if (reserved == nullptr) return false;
    VirtualFree(reserved, 0, MEM_RELEASE);
    return true;
}

const char* build_platform() {
    return "Windows";
}
