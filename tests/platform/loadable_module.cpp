// A module for the LoadLibraryA tests: one export that answers a constant and
// one that says which instance the module is, as its DllMain would be told.
#include "vesk_win32_ext.h"

extern "C" __attribute__((visibility("default"))) int loadable_module_answer() {
    return 42;
}

extern "C" __attribute__((visibility("default"))) HINSTANCE loadable_module_instance() {
    return vesk_module_from_address(reinterpret_cast<const void*>(&loadable_module_instance));
}
