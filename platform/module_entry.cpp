// Linked into each plug-in on POSIX: the loader has no DllMain of its own, so
// a module constructor and destructor call the plug-in's entry with its handle.
#include "win32.h"
#include "vesk_win32_ext.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE own_instance() {
    static const char marker = 0;
    return vesk_module_from_address(&marker);
}

// A module's resources are in place before its entry runs, as they are in a
// Windows DLL's image, and withdrawn once it has detached.
__attribute__((constructor)) void attach_module() {
    if (vesk_module_resources != nullptr) vesk_module_resources(own_instance());
    DllMain(own_instance(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void detach_module() {
    DllMain(own_instance(), DLL_PROCESS_DETACH, nullptr);
    vesk_unregister_resources(own_instance());
}

}  // namespace
