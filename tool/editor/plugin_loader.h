// The editor room of the `vesk` tool: the stand-in editor around the
// plug-ins. It loads them as the editor does (this file), answers the output
// plug-in's OUTPUT_INFO callbacks with a FrameSource's frames
// (host_callbacks.h), keeps its settings block (settings_store.h), judges the
// export's path and size first (output_path.h, section_fit.h), and reads a
// served clip back through a client plug-in or the tool's own client of the
// protocol (frame_readers.h).
//
// Loads a plug-in module the way the editor does and finds its table.
#pragma once

#include <string>

#include "win32.h"

// A loaded module; unloads it when destroyed.
class PluginModule {
  public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    // Loads `file_name` from `directory`, or when that is empty from the
    // first place that holds it: beside the tool (a build tree, the Windows
    // ZIP), then ../lib/vesk from there (an installed tree). On failure returns false
    // and `error` holds one line for the user.
    bool load(const std::string& directory, const std::string& file_name, std::string& error);
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The module's instance handle, as its DllMain was given it.
    HMODULE handle() const { return module_; }
    const std::string& path() const { return path_; }

  private:
    HMODULE module_ = nullptr;
    std::string path_;
};

// The directory that holds the running `vesk` executable.
std::string tool_directory();
