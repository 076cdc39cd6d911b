// Starts the user's command as the server begins to wait for a client, so
// that the command can open the .avu file through a client plug-in. The
// process is neither waited for nor watched.
#include <cstring>

#include "command_expansion.h"
#include "server_settings.h"
#include "win32.h"

namespace {

const char EMPTY_COMMAND_TEXT[] = "コマンドラインが空です";
const char LONG_COMMAND_TEXT[] = "コマンドラインが長すぎます";
const char START_FAILED_CAPTION[] = "コマンドが実行できませんでした";

// Why an output path is not handed to the command; shown under the caption
// of a failed start, since no process is started.
const char* output_path_fault_text(OutputPathFault fault) {
    switch (fault) {
        case OutputPathFault::path_too_long:
            return "出力ファイルのパスが長すぎます（767 バイトまで）";
        case OutputPathFault::name_too_long:
            return "出力ファイルの名前が長すぎます（拡張子を除いて 127 バイトまで）";
        case OutputPathFault::extension_too_long:
            return "出力ファイルの拡張子が長すぎます（7 バイトまで）";
        case OutputPathFault::quote:
            return "出力ファイルのパスに \" が含まれています";
        case OutputPathFault::none:
            break;
    }
    return nullptr;
}

// Shows the system's text for the last error, if it has one.
void show_start_failure() {
    const DWORD error = GetLastError();
    LPSTR text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
        0, nullptr);
    if (length != 0 && text != nullptr)
        MessageBoxA(nullptr, text, START_FAILED_CAPTION, MB_ICONERROR);
    if (text != nullptr) LocalFree(text);
}

bool start_process(char* command_line, const char* work_dir) {
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof(info));
    if (!CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        work_dir, &startup, &info)) {
        show_start_failure();
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace

bool launch_command(const char* output_path) {
    const ServerSettings& settings = server_settings();

    // An empty working directory leaves the process in the host's current one.
    const char* work_dir = settings.work_dir[0] != '\0' ? settings.work_dir : nullptr;

    // The template is taken whole now: a message box below runs a message loop.
    char command_template[SETTINGS_COMMAND_LINE_SIZE];
    std::memcpy(command_template, settings.command_line, sizeof(command_template));
    command_template[sizeof(command_template) - 1] = '\0';
    if (command_template[0] == '\0') {
        MessageBoxA(nullptr, EMPTY_COMMAND_TEXT, nullptr, MB_ICONERROR);
        return false;
    }

    CommandExpansion expansion;
    expand_command_line(command_template, output_path, settings.work_dir, &expansion);
    // A path the placeholders would hand over cut or split is refused rather
    // than started: the command would open another file than the one served.
    if (expansion.uses_output_path) {
        const char* fault_text = output_path_fault_text(find_output_path_fault(output_path));
        if (fault_text != nullptr) {
            MessageBoxA(nullptr, fault_text, START_FAILED_CAPTION, MB_ICONERROR);
            return false;
        }
    }
    if (expansion.budget < 0) {
        MessageBoxA(nullptr, LONG_COMMAND_TEXT, nullptr, MB_ICONERROR);
        return false;
    }
    return start_process(expansion.text, work_dir);
}
