// The output plug-in's table and module entry: the two things the editor and
// the loader see of vesk_srv.
#include "common/host_interface.h"
#include "lifecycle.h"
#include "settings/server_settings.h"

namespace {

OUTPUT_PLUGIN_TABLE g_output_plugin_table = {
    0,                           // flag
    "Vesk Server",               // name
    "AVUFile (*.avu)\0*.avu\0",  // the literal's own zero ends the list
    "vesk_srv version 0.5",      // information: the plug-in's own wording, not PROJECT_VERSION
    nullptr,                     // func_init
    nullptr,                     // func_exit
    func_output,
    func_config,
    func_config_get,
    func_config_set,
    {},  // reserved words
};

}  // namespace

VESK_EXPORT OUTPUT_PLUGIN_TABLE* WINAPI GetOutputPluginTable(void) {
    return &g_output_plugin_table;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) set_module_instance(instance);
    return TRUE;
}
