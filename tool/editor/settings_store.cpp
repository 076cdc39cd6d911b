/*
 * Finds, reads and writes the one file that holds the plug-in's fixed-size settings block. The
 * directory is the environment variable's value when it is set and not empty, else the platform
 * default. Loading reads one byte past the block, so a short, an exact and a long file can be told
 * apart. Saving writes under a per-process temporary name beside the target, flushes it to disk
 * and then replaces the target, and removes the temporary if any step fails.
 */
#include "settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/platform/host_platform.h"

namespace {

std::string environment(const char* name) {
    // An unset variable and one set to an empty string both give an empty result, so
    // settings_directory falls back to the default for either.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string settings_directory() {
    const std::string dir = environment("VESK_CONFIG_DIR");
    return dir.empty() ? default_settings_directory() : dir;
}

std::string settings_file_path() {
    return settings_directory() + path_separator() + "vesk_srv.settings";
}

SettingsLoad load_settings_block(std::vector<uint8_t>& block, std::string& warning) {
    const std::string path = settings_file_path();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // A file that is simply absent is not a warning; any other failure to open is reported
        // with the system's reason.
        if (errno == ENOENT) return SettingsLoad::Missing;
        warning = "cannot read the settings " + path + ": " + std::strerror(errno) +
                  "; using the plug-in's defaults";
        return SettingsLoad::Invalid;
    }
    // One byte more than the block, so a longer file shows as too long.
    std::vector<uint8_t> data(STORED_SETTINGS_SIZE + 1);
    const size_t total = std::fread(data.data(), 1, data.size(), file);
    std::fclose(file);
    if (total != STORED_SETTINGS_SIZE) {
        warning = "ignoring the settings " + path + ": it holds " +
                  (total > STORED_SETTINGS_SIZE ? std::string("more than 1800 bytes")
                                                : std::to_string(total) + " bytes, not 1800") +
                  "; using the plug-in's defaults";
        return SettingsLoad::Invalid;
    }
    data.resize(STORED_SETTINGS_SIZE);
    block = std::move(data);
    return SettingsLoad::Loaded;
}

bool save_settings_block(const uint8_t* block, size_t size, std::string& error) {
    if (size != STORED_SETTINGS_SIZE) {
        error = "the settings block has " + std::to_string(size) + " bytes, not 1800";
        return false;
    }
    const std::string dir = settings_directory();
    if (!make_directories(dir)) {
        error = "cannot create the settings directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string path = settings_file_path();
    // The process id gives each process its own temporary name, so two processes saving at once
    // never write the same temporary file.
    const std::string temporary = path + ".new." + std::to_string(GetCurrentProcessId());
    FILE* file = create_output_file(temporary);
    if (file == nullptr) {
        error = "cannot write the settings " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(block, 1, size, file) == size && flush_to_disk(file);
    // Saved because fclose can overwrite errno; when the write or the flush failed, their reason
    // is the one reported.
    const int saved_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || !replace_file(temporary, path)) {
        error = "cannot write the settings " + path + ": " +
                std::strerror(written ? errno : saved_errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
