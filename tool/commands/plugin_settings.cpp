#include "plugin_settings.h"

#include <cstdio>
#include <cstring>

#include "common/section_layout.h"
#include "convert/cpu_features.h"
#include "settings/server_settings.h"
#include "tool/editor/settings_store.h"
#include "tool/platform/host_platform.h"
#include "tool/platform/tool_messages.h"

bool hand_stored_settings(OUTPUT_PLUGIN_TABLE* table, const char* command) {
    std::vector<uint8_t> block;
    std::string warning;
    switch (load_settings_block(block, warning)) {
        case SettingsLoad::Loaded:
            if (table->func_config_set(block.data(), SETTINGS_BLOCK_SIZE) == SETTINGS_BLOCK_SIZE)
                return true;
            say(command, "warning: the plug-in refused the settings " + settings_file_path());
            return false;
        case SettingsLoad::Missing:
            return false;
        case SettingsLoad::Invalid:
            say(command, "warning: " + warning);
            return false;
    }
    return false;
}

bool PluginSettings::apply(const ServeOptions& options, std::string& error) {
    if (table_->func_config_get == nullptr || table_->func_config_set == nullptr) return true;
    // The null query tells the size, as an editor asks it.
    const int size = table_->func_config_get(nullptr, 0);
    if (size != static_cast<int>(STORED_SETTINGS_SIZE) || size != SETTINGS_BLOCK_SIZE) {
        error = "the plug-in's settings block is " + std::to_string(size) + " bytes, not 1800";
        return false;
    }

    file_loaded_ = hand_stored_settings(table_, "serve");
    stored_.assign(STORED_SETTINGS_SIZE, 0);
    table_->func_config_get(stored_.data(), size);
    applied_ = true;
    ServerSettings modified;
    std::memcpy(&modified, stored_.data(), sizeof modified);
    // A command given no working directory runs in ours, which %W then
    // names: the plug-in expands %W from the setting, so the setting says it.
    const bool fill_workdir = !options.has_workdir && modified.work_dir[0] == '\0';
    if (options.buffers == 0 && !options.no_sse2 && !options.no_mmx && !options.has_exec &&
        !options.has_workdir && !fill_workdir)
        return true;

    if (options.buffers != 0) modified.buffer_count = options.buffers;
    if (options.no_sse2) modified.use_sse2 = 0;
    if (options.no_mmx) modified.use_mmx = 0;
    // The options' texts were checked against the arrays' sizes when parsed.
    if (options.has_exec) {
        modified.run_command = 1;
        std::memset(modified.command_line, 0, sizeof modified.command_line);
        std::memcpy(modified.command_line, options.exec.data(), options.exec.size());
    }
    if (options.has_workdir) {
        std::memset(modified.work_dir, 0, sizeof modified.work_dir);
        std::memcpy(modified.work_dir, options.workdir.data(), options.workdir.size());
    }
    if (fill_workdir) {
        // One too long for the setting stays empty: the command still runs
        // here, and %W is left empty rather than cut.
        const std::string here = current_directory();
        if (here.size() < sizeof modified.work_dir)
            std::memcpy(modified.work_dir, here.data(), here.size());
    }
    table_->func_config_set(&modified, size);
    return true;
}

void PluginSettings::restore() {
    if (!applied_) return;
    applied_ = false;
    const int size = static_cast<int>(stored_.size());
    table_->func_config_set(stored_.data(), size);
    if (!file_loaded_) return;
    // The plug-in may have mended the block (the strings' last bytes); the
    // file then follows, as an editor stores what the plug-in gives back.
    std::vector<uint8_t> current(stored_.size());
    std::vector<uint8_t> on_disk;
    std::string message;
    table_->func_config_get(current.data(), size);
    if (load_settings_block(on_disk, message) == SettingsLoad::Loaded && on_disk == current) return;
    if (!save_settings_block(current.data(), current.size(), message))
        say("serve", "warning: " + message);
}

bool PluginSettings::command_takes_output_path() const {
    if (table_->func_config_get == nullptr) return false;
    ServerSettings current{};
    if (table_->func_config_get(nullptr, 0) != static_cast<int>(sizeof current)) return false;
    table_->func_config_get(&current, static_cast<int>(sizeof current));
    if (current.run_command == 0) return false;
    const size_t length = strnlen(current.command_line, sizeof current.command_line);
    for (size_t at = 0; at + 1 < length; ++at) {
        if (current.command_line[at] != '%') continue;
        // %% is a percent sign; the letters are those the path fills.
        const char next = current.command_line[++at];
        if (std::strchr("FPRfr", next) != nullptr) return true;
    }
    return false;
}

int32_t PluginSettings::buffer_count() const {
    if (table_->func_config_get == nullptr) return 1;
    ServerSettings current{};
    if (table_->func_config_get(nullptr, 0) != static_cast<int>(sizeof current)) return 1;
    table_->func_config_get(&current, static_cast<int>(sizeof current));
    // The plug-in clamps the stored count into this range as it reads it.
    if (current.buffer_count < MIN_BUFFER_COUNT) return MIN_BUFFER_COUNT;
    if (current.buffer_count > MAX_BUFFER_COUNT) return MAX_BUFFER_COUNT;
    return current.buffer_count;
}

uint32_t PluginSettings::cpu_mask() const {
    if (table_->func_config_get == nullptr) return CPU_ALL;
    ServerSettings current{};
    if (table_->func_config_get(nullptr, 0) != static_cast<int>(sizeof current)) return CPU_ALL;
    table_->func_config_get(&current, static_cast<int>(sizeof current));
    return cpu_settings_mask(current.use_mmx != 0, current.use_sse2 != 0);
}
