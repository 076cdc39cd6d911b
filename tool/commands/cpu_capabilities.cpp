/*
 * Reads the MMX and SSE2 switches from the stored settings block and turns them, together with
 * VESK_CPU, into this process's kernel feature mask. A missing, unreadable or short block gives
 * CPU_ALL, so nothing is lowered.
 */
#include "cpu_capabilities.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "convert/cpu_features.h"
#include "settings/server_settings.h"
#include "tool/editor/settings_store.h"
#include "tool/platform/tool_messages.h"

uint32_t stored_cpu_mask() {
    std::vector<uint8_t> block;
    std::string warning;
    if (load_settings_block(block, warning) != SettingsLoad::Loaded ||
        block.size() < sizeof(ServerSettings))
        return CPU_ALL;
    ServerSettings settings{};
    // The block can be longer than ServerSettings; only its first sizeof(ServerSettings) bytes are
    // read.
    std::memcpy(&settings, block.data(), sizeof settings);
    return cpu_settings_mask(settings.use_mmx != 0, settings.use_sse2 != 0);
}

void take_cpu_capabilities(const char* command, uint32_t settings_mask) {
    set_cpu_feature_mask(settings_mask);
    bool known = true;
    // Called here only for its known flag, which says whether VESK_CPU names a level.
    cpu_environment_mask(&known);
    if (!known) {
        say(command, std::string("warning: ") + CPU_ENVIRONMENT_VARIABLE + "=" +
                         std::getenv(CPU_ENVIRONMENT_VARIABLE) +
                         " is not plain, mmx, sse2 or avx2; ignored");
    }
}

void say_cpu_capabilities(const char* command) {
    say(command, cpu_capability_line(cpu_features()));
}
