// For scripts/wine-check: closes the console of the one running vesk.exe the
// way Windows does. Windows runs the process's console control handlers on a
// new thread at CtrlRoutine with CTRL_CLOSE_EVENT and ends the process when
// they return, or after about 5 s if they do not. Wine delivers the event
// through the same routine but never sends it for a console closed without a
// display, and does not end the process afterwards: this program starts the
// thread in the target itself and then ends the process as Windows would.
//
//   console_close.exe [EVENT]   (2: close, the default; 5: logoff; 6: shutdown)
//
// Exit 0 once the process was ended after its handlers returned, 1 when they
// did not return within the time-out (the process is ended anyway), 2 when it
// cannot be done.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD SYSTEM_TIME_OUT_MS = 5000;
// What a process ended this way exits with (STATUS_CONTROL_C_EXIT).
constexpr UINT ENDED_BY_CONSOLE = 0xC000013A;

DWORD find_vesk() {
    DWORD found = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (lstrcmpiA(entry.szExeFile, "vesk.exe") != 0) continue;
        if (found != 0) {
            std::fprintf(stderr, "console_close: more than one vesk.exe runs\n");
            found = 0;
            break;
        }
        found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const DWORD event = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : CTRL_CLOSE_EVENT;
    const DWORD id = find_vesk();
    if (id == 0) return 2;
    FARPROC routine = GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine");
    if (routine == nullptr)
        routine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
    if (routine == nullptr || process == nullptr) {
        std::fprintf(stderr, "console_close: no CtrlRoutine or no access to process %lu\n", id);
        return 2;
    }
    const HANDLE thread = CreateRemoteThread(
        process, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
        reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "console_close: cannot start the handler thread\n");
        return 2;
    }
    const DWORD start = GetTickCount();
    const bool returned = WaitForSingleObject(thread, SYSTEM_TIME_OUT_MS) == WAIT_OBJECT_0;
    std::fprintf(stderr, "console_close: the handlers %s after %lu ms\n",
                 returned ? "returned" : "did not return", GetTickCount() - start);
    TerminateProcess(process, ENDED_BY_CONSOLE);
    WaitForSingleObject(process, SYSTEM_TIME_OUT_MS);
    CloseHandle(thread);
    CloseHandle(process);
    return returned ? 0 : 1;
}
