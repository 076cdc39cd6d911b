// Loads a client plug-in into the test process the way an editor does.
#pragma once

#include <dlfcn.h>

#include <string>

#include "common/host_interface.h"

class LoadedPlugin {
  public:
    // If the library fails to load or lacks GetInputPluginTable, module_ and table_ both stay
    // null, so callers check table() before use.
    explicit LoadedPlugin(const char* path) {
        module_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) return;
        auto get =
            reinterpret_cast<GetInputPluginTableFunction>(dlsym(module_, "GetInputPluginTable"));
        table_ = get != nullptr ? get() : nullptr;
    }
    // dlclose runs only for a loaded module, and copying is deleted so that two objects never
    // close one handle.
    ~LoadedPlugin() {
        if (module_ != nullptr) dlclose(module_);
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    INPUT_PLUGIN_TABLE* table() const { return table_; }
    // func_open is handed the buffer of a writable local copy, not the caller's const string.
    INPUT_HANDLE open(const std::string& path) const {
        std::string copy = path;
        return table_->func_open(copy.data());
    }

  private:
    void* module_ = nullptr;
    INPUT_PLUGIN_TABLE* table_ = nullptr;
};
