// Loads a plug-in module the way the editor does and finds its table.
#pragma once

#include <string>

// A loaded module; unloads it when destroyed.
class PluginModule {
public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    // Loads `file_name` from `directory` (empty: the tool's own directory).
    // On failure returns false and `error` holds one line for the user.
    bool load(const std::string& directory, const std::string& file_name, std::string& error);
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

// The directory that holds the running `vesk` executable.
std::string tool_directory();
