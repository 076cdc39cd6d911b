// Where the `vesk` tool keeps the output plug-in's settings block, the way an
// editor persists a plug-in's configuration: one file of exactly the block's
// bytes in the user's configuration directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The plug-in's block is 1800 bytes; the store refuses any other size.
constexpr size_t STORED_SETTINGS_SIZE = 1800;

// $VESK_CONFIG_DIR (for tests), else the platform's default (host_platform.h).
std::string settings_directory();
// vesk_srv.settings in settings_directory().
std::string settings_file_path();

enum class SettingsLoad {
    Loaded,   // `block` holds the stored 1800 bytes
    Missing,  // no file: use the plug-in's defaults
    Invalid,  // unreadable or of the wrong size: `warning` says why; use the defaults
};

// Reads the stored block. `block` is filled only when the result is Loaded.
SettingsLoad load_settings_block(std::vector<uint8_t>& block, std::string& warning);

// Writes the block (creating the directory), replacing the file in one step so
// a reader never sees half of it. On failure returns false with one line in `error`.
bool save_settings_block(const uint8_t* block, size_t size, std::string& error);
