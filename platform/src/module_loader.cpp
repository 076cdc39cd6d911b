// LoadLibraryA and its companions over the dynamic loader. A module's handle
// is its base address, as the module entry hands it to DllMain, so the value
// a host gets from LoadLibraryA is the instance the plug-in knows itself by.
// The table below maps it back to the loader's handle and counts the loads.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "errors.h"
#include "os.h"
#include "win32.h"

namespace {

struct LoadedModule {
    HMODULE base;  // the handle handed out: the module's base address
    void* loader_handle;
    unsigned loads;  // LoadLibraryA calls not yet matched by FreeLibrary
};

std::mutex g_mutex;
std::vector<LoadedModule>& modules() {
    static std::vector<LoadedModule> table;
    return table;
}

LoadedModule* find(HMODULE base) {
    for (LoadedModule& entry : modules())
        if (entry.base == base) return &entry;
    return nullptr;
}

// The base address of the module behind a loader handle.
HMODULE base_of(void* loader_handle) {
    struct link_map* map = nullptr;
    if (dlinfo(loader_handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    Dl_info info{};
    if (dladdr(map->l_ld, &info) == 0) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// Copies `path` the way GetModuleFileNameA documents it.
DWORD copy_path(const char* path, size_t length, LPSTR out, DWORD size) {
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (length >= size) {
        std::memcpy(out, path, size - 1);
        out[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(out, path, length + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // dlopen reports every failure as one text; a path that names no file
    // is told apart first, as Windows tells "not found" from "not a module".
    struct stat info {};
    if (std::strchr(fileName, '/') != nullptr && stat(fileName, &info) != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(std::strchr(fileName, '/') != nullptr ? ERROR_BAD_EXE_FORMAT
                                                           : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const HMODULE base = base_of(handle);
    if (base == nullptr) {
        dlclose(handle);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (LoadedModule* entry = find(base)) {
        // The loader counts its own references: this dlopen is matched by
        // the dlclose of the FreeLibrary that matches this call.
        ++entry->loads;
        return base;
    }
    try {
        modules().push_back(LoadedModule{base, handle, 1});
    } catch (const std::bad_alloc&) {
        dlclose(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return base;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (LoadedModule* entry = find(module)) handle = entry->loader_handle;
    }
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // An ordinal (a value below 0x10000 in place of a name) has no
    // counterpart in a shared object's exports.
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* address = dlsym(handle, procName);
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE module) {
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<LoadedModule>& table = modules();
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].base != module) continue;
            handle = table[i].loader_handle;
            if (--table[i].loads == 0) table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dlclose(handle);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (fileName == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (module == nullptr) {
        char path[PATH_MAX];
        const ssize_t length = vesk::win32::os::executable_path(path, sizeof path - 1);
        if (length <= 0) {
            vesk::win32::set_last_error_from_errno(errno);
            return 0;
        }
        path[length] = '\0';
        return copy_path(path, static_cast<size_t>(length), fileName, size);
    }
    Dl_info info{};
    if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copy_path(info.dli_fname, std::strlen(info.dli_fname), fileName, size);
}
