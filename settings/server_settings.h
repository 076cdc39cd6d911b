// The server's settings record: one per process, and the very block of 1800
// bytes that the host persists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"

constexpr size_t SETTINGS_WORK_DIR_SIZE = 768;
constexpr size_t SETTINGS_COMMAND_LINE_SIZE = 1024;

struct ServerSettings {
    int32_t buffer_count;  // YC48-sized frame buffers, 1 to 32 when the dialog wrote it
    uint8_t run_command;   // nonzero: start the command when waiting begins
    uint8_t use_sse2;      // nonzero: SSE2 converters may be chosen
    uint8_t use_mmx;       // nonzero: MMX converters may be chosen
    char work_dir[SETTINGS_WORK_DIR_SIZE];          // working directory; last byte always 0
    char command_line[SETTINGS_COMMAND_LINE_SIZE];  // command template; last byte always 0
    uint8_t reserved;                               // carries nothing
};
static_assert(sizeof(ServerSettings) == 1800);
static_assert(offsetof(ServerSettings, buffer_count) == 0);
static_assert(offsetof(ServerSettings, run_command) == 4);
static_assert(offsetof(ServerSettings, use_sse2) == 5);
static_assert(offsetof(ServerSettings, use_mmx) == 6);
static_assert(offsetof(ServerSettings, work_dir) == 7);
static_assert(offsetof(ServerSettings, command_line) == 775);
static_assert(offsetof(ServerSettings, reserved) == 1799);

constexpr int SETTINGS_BLOCK_SIZE = static_cast<int>(sizeof(ServerSettings));

// The process-wide record, holding the defaults from load on.
ServerSettings& server_settings();

// The buffer count every reader uses: the stored count clamped into 1 to 32.
int32_t effective_buffer_count(const ServerSettings& settings);

// Slots of the output plug-in table.
int func_config_get(void* data, int size);
int func_config_set(void* data, int size);
BOOL func_config(HWND owner, HINSTANCE instance);

// Expands the command template for `output_path` and starts it; true when started.
bool launch_command(const char* output_path);
