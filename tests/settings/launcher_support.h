// Small helpers of the launcher tests: captured message boxes, the settings
// record put back after each test, the command that starts the recording
// child; scratch directories and bounded waits come from tests/support.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/vesk_win32_ext.h"
#include "scratch_files.h"
#include "settings/server_settings.h"

namespace launcher_test {

using test_support::file_exists;
using test_support::ScratchDirectory;
using test_support::self_executable;
using test_support::unique_file_name;
using test_support::wait_until;

struct CapturedBox {
    bool owner_null;
    std::string text;
    std::string caption;
    UINT type;
};

// Records every message box of the process while it lives and answers OK.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder() { vesk_set_message_box_handler(&record, this); }
    ~MessageBoxRecorder() { vesk_set_message_box_handler(nullptr, nullptr); }
    const std::vector<CapturedBox>& boxes() const { return boxes_; }

  private:
    static int record(void* context, HWND owner, const char* text, const char* caption, UINT type) {
        auto* self = static_cast<MessageBoxRecorder*>(context);
        self->boxes_.push_back(CapturedBox{owner == nullptr, text != nullptr ? text : "",
                                           caption != nullptr ? caption : "", type});
        return IDOK;
    }
    std::vector<CapturedBox> boxes_;
};

// Keeps the process-wide settings record as it was before the test.
class SettingsRestorer {
  public:
    SettingsRestorer() { std::memcpy(&saved_, &server_settings(), sizeof(saved_)); }
    ~SettingsRestorer() { std::memcpy(&server_settings(), &saved_, sizeof(saved_)); }

  private:
    ServerSettings saved_;
};

inline void set_command(const std::string& command_line, const std::string& work_dir) {
    ServerSettings& settings = server_settings();
    ASSERT_LT(command_line.size(), sizeof(settings.command_line));
    ASSERT_LT(work_dir.size(), sizeof(settings.work_dir));
    std::memset(settings.command_line, 0, sizeof(settings.command_line));
    std::memset(settings.work_dir, 0, sizeof(settings.work_dir));
    std::memcpy(settings.command_line, command_line.data(), command_line.size());
    std::memcpy(settings.work_dir, work_dir.data(), work_dir.size());
}

// The system's text for an error code, as the launcher asks for it.
inline std::string system_text(DWORD error) {
    LPSTR text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text),
        0, nullptr);
    std::string result = length != 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr) LocalFree(text);
    return result;
}

// The start of a command line that runs this binary as a recording child.
inline std::string child_command(const std::string& record, const std::string& hold) {
    // Built by appending: GCC 12 at -O3 warns falsely about "text" + std::string&&.
    std::string command = "\"";
    command.append(self_executable()).append("\" --child launch \"").append(record);
    command.append("\" \"").append(hold).append("\"");
    return command;
}

// Processes whose command line contains `token`.
inline int processes_with(const std::string& token) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        // A process may end between the listing and the read: its file then
        // reads as an error (ESRCH), which counts as not listed.
        std::string command_line;
        if (FILE* in =
                std::fopen((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), "rb")) {
            char block[4096];
            size_t got = 0;
            while ((got = std::fread(block, 1, sizeof block, in)) > 0)
                command_line.append(block, got);
            std::fclose(in);
        }
        if (command_line.find(token) != std::string::npos) ++count;
    }
    closedir(proc);
    return count;
}

}  // namespace launcher_test
