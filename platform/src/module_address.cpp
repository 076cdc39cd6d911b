// A module's instance handle is the base address the loader placed it at.
#include <dlfcn.h>

#include "vesk_win32_ext.h"

HINSTANCE vesk_module_from_address(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}
