/*
 * Finds and loads plug-in modules: load tries each candidate directory in order and loads the
 * first readable file with LoadLibraryA, keeping its path for messages, while symbol looks up
 * exports and the destructor unloads the module.
 */
#include "plugin_loader.h"

#include <cstdio>
#include <vector>

#include "tool/platform/host_platform.h"

namespace {

std::vector<std::string> plugin_directories() {
    const std::string tool = tool_directory();
    const char separator = path_separator();
    // For a tool in C:\vesk\bin the two places are C:\vesk\bin and C:\vesk\bin\..\lib\vesk.
    return {tool, tool + separator + ".." + separator + "lib" + separator + "vesk"};
}

// A file counts only if it can be opened for reading, not merely if it exists.
bool readable(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// The system's text for the thread's last error, without its line end.
std::string last_error_text() {
    // Read first, before any other call can overwrite the thread's error code.
    const DWORD code = GetLastError();
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    // FormatMessageA returns 0 when it has no text, and the message then falls back to the numeric
    // code.
    return length > 0 ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace

PluginModule::~PluginModule() {
    if (module_ != nullptr) FreeLibrary(module_);
}

bool PluginModule::load(const std::string& directory, const std::string& file_name,
                        std::string& error) {
    const std::vector<std::string> candidates =
        directory.empty() ? plugin_directories() : std::vector<std::string>{directory};
    path_.clear();
    for (const std::string& dir : candidates) {
        const std::string path = dir + path_separator() + file_name;
        if (readable(path)) {
            path_ = path;
            break;
        }
    }
    if (path_.empty()) {
        // Nothing was found: the message names the place tried first.
        path_ = candidates.front() + path_separator() + file_name;
        error = "cannot find the plug-in " + path_;
        return false;
    }
    module_ = LoadLibraryA(path_.c_str());
    if (module_ == nullptr) {
        error = "cannot load the plug-in " + path_ + ": " + last_error_text();
        return false;
    }
    return true;
}

void* PluginModule::symbol(const char* name) const {
    return module_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
}

std::string tool_directory() {
    char path[4096];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the name was cut off, so "." is returned instead, as
    // it is when the name holds no separator.
    if (length == 0 || length >= sizeof path) return ".";
    const std::string file(path, length);
    const size_t separator = file.find_last_of(std::string("/") + path_separator());
    return separator == std::string::npos ? "." : file.substr(0, separator);
}
