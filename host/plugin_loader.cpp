/*
 * Opens a plug-in shared library with dlopen and looks up its exported symbols; the handle is
 * closed when the PluginModule is destroyed. tool_directory finds the running executable's
 * directory through Linux's /proc/self/exe.
 */
#include "plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

PluginModule::~PluginModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool PluginModule::load(const std::string& directory, const std::string& file_name,
                        std::string& error) {
    const std::string dir = directory.empty() ? tool_directory() : directory;
    path_ = dir + "/" + file_name;
    // Checked before dlopen so that a missing file gets its own message instead of a loader error.
    if (access(path_.c_str(), R_OK) != 0) {
        error = "cannot find the plug-in " + path_;
        return false;
    }
    // RTLD_NOW resolves every symbol here, so unresolved ones fail the load instead of a later
    // call; RTLD_LOCAL keeps the module's symbols out of other loads.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error = "cannot load the plug-in " + path_ + ": " + (reason ? reason : "unknown error");
        return false;
    }
    return true;
}

void* PluginModule::symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string tool_directory() {
    char buffer[PATH_MAX];
    // readlink does not null-terminate, so its length builds the string; failure or an empty
    // result falls back to ".".
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}
