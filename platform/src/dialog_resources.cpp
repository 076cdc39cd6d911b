// Modules' resources on POSIX. A Windows DLL carries them in its resource
// section; here the module hands them to the layer when it is loaded (see the
// module entry) and takes them back when it is unloaded, since the bytes live
// in the module's image.
#include <mutex>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

// A resource name or type: an ordinal below 0x10000, else a text.
struct ResourceKey {
    ULONG_PTR ordinal = 0;
    std::string text;

    static ResourceKey of(LPCSTR name) {
        ResourceKey key;
        const auto value = reinterpret_cast<ULONG_PTR>(name);
        if (value < 0x10000) {
            key.ordinal = value;
        } else {
            key.text = name;
        }
        return key;
    }
    bool operator==(const ResourceKey&) const = default;
};

struct Resource {
    HINSTANCE module;
    ResourceKey name;
    ResourceKey type;
    WORD language;
    const void* data;
    DWORD size;
};

std::mutex g_lock;
std::vector<Resource> g_resources;

}  // namespace

bool find_resource(HINSTANCE module, LPCSTR name, LPCSTR type, ResourceData* found) {
    if (name == nullptr || type == nullptr) return false;
    const ResourceKey name_key = ResourceKey::of(name);
    const ResourceKey type_key = ResourceKey::of(type);
    std::lock_guard<std::mutex> hold(g_lock);
    for (const Resource& resource : g_resources) {
        if (resource.module == module && resource.name == name_key && resource.type == type_key) {
            *found = {resource.data, resource.size};
            return true;
        }
    }
    return false;
}

}  // namespace vesk::win32

using namespace vesk::win32;

BOOL vesk_register_resource(HINSTANCE module, LPCSTR name, LPCSTR type, WORD language,
                            const void* data, DWORD size) {
    if (module == nullptr || name == nullptr || type == nullptr || data == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        Resource resource{module, ResourceKey::of(name), ResourceKey::of(type), language, data,
                          size};
        std::lock_guard<std::mutex> hold(g_lock);
        for (Resource& existing : g_resources) {
            if (existing.module == module && existing.name == resource.name &&
                existing.type == resource.type && existing.language == language) {
                existing = std::move(resource);
                return TRUE;
            }
        }
        g_resources.push_back(std::move(resource));
        return TRUE;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

void vesk_unregister_resources(HINSTANCE module) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::erase_if(g_resources,
                  [module](const Resource& resource) { return resource.module == module; });
}
