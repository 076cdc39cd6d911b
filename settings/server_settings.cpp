// The process-wide settings record and its persistence as the host's block.
#include "server_settings.h"

#include <cstring>

#include "common/section_layout.h"

namespace {

// Static storage, so the defaults hold from the moment the module is loaded,
// before any code runs.
ServerSettings g_settings = {
    6,   // buffer_count
    0,   // run_command
    1,   // use_sse2
    1,   // use_mmx
    {},  // work_dir
    {},  // command_line
    0,   // reserved
};

// The strings' last bytes stay zero whatever a stored block carried.
void terminate_strings(ServerSettings* settings) {
    settings->work_dir[SETTINGS_WORK_DIR_SIZE - 1] = '\0';
    settings->command_line[SETTINGS_COMMAND_LINE_SIZE - 1] = '\0';
}

}  // namespace

ServerSettings& server_settings() {
    return g_settings;
}

// A stored count outside the range is kept as it came, so the block round
// trips unchanged; every reader gets it clamped, because the section's sizing
// and the division into slots need at least one and at most 32 buffers.
int32_t effective_buffer_count(const ServerSettings& settings) {
    if (settings.buffer_count < MIN_BUFFER_COUNT) return MIN_BUFFER_COUNT;
    if (settings.buffer_count > MAX_BUFFER_COUNT) return MAX_BUFFER_COUNT;
    return settings.buffer_count;
}

// The size is not consulted: the host's buffer holds the bytes the null
// query announced.
int func_config_get(void* data, int /*size*/) {
    if (data != nullptr) std::memcpy(data, &g_settings, sizeof g_settings);
    return SETTINGS_BLOCK_SIZE;
}

// A null block is refused like a block of the wrong size.
int func_config_set(void* data, int size) {
    if (data == nullptr || size != SETTINGS_BLOCK_SIZE) return 0;
    std::memcpy(&g_settings, data, sizeof g_settings);
    terminate_strings(&g_settings);
    return SETTINGS_BLOCK_SIZE;
}
