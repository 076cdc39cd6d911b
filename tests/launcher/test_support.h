// Small helpers of the launcher tests: a scratch directory, bounded waits,
// captured message boxes and the settings record put back after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vesk_win32_ext.h"
#include "settings/server_settings.h"

namespace launcher_test {

// A fresh directory under the temporary directory, removed afterwards.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-launcher-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Polls `condition` until it holds or `seconds` have passed.
inline bool wait_until(const std::function<bool()>& condition, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

inline std::string self_executable() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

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

}  // namespace launcher_test
