// The module instance: one per process, kept by the module entry.
#include "lifecycle.h"

namespace {
HINSTANCE g_module_instance = nullptr;
}  // namespace

HINSTANCE module_instance() {
    return g_module_instance;
}

void set_module_instance(HINSTANCE instance) {
    g_module_instance = instance;
}
