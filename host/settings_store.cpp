/*
 * Finds, loads and saves the stored settings block as a file of its own. settings_directory picks
 * the directory from the environment. load_settings_block accepts the file only when its size
 * matches the block exactly. save_settings_block creates the directory and replaces the file
 * through a temporary, so a failed save leaves the old file in place.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Creates each missing directory of `path`, as `mkdir -p` does.
bool make_directories(const std::string& path) {
    // The search starts after the first character so a leading '/' gives no empty prefix:
    // '/home/a/.config/vesk' tries '/home', '/home/a', '/home/a/.config', then the whole path,
    // each with mode 0700. An existing directory is not an error.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        // A write interrupted by a signal is retried, and a zero-byte write counts as failure so
        // the loop cannot spin.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string settings_directory() {
    // VESK_CONFIG_DIR is used as given. XDG_CONFIG_HOME and HOME get 'vesk' and '.config/vesk'
    // appended, and without HOME the path is relative to the working directory.
    std::string dir = environment("VESK_CONFIG_DIR");
    if (!dir.empty()) return dir;
    dir = environment("XDG_CONFIG_HOME");
    if (!dir.empty()) return dir + "/vesk";
    const std::string home = environment("HOME");
    return (home.empty() ? std::string(".") : home) + "/.config/vesk";
}

std::string settings_file_path() {
    return settings_directory() + "/vesk_srv.settings";
}

SettingsLoad load_settings_block(std::vector<uint8_t>& block, std::string& warning) {
    const std::string path = settings_file_path();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is normal and gives no warning; any other open failure is reported and
        // the defaults are used.
        if (errno == ENOENT) return SettingsLoad::Missing;
        warning = "cannot read the settings " + path + ": " + std::strerror(errno) +
                  "; using the plug-in's defaults";
        return SettingsLoad::Invalid;
    }
    // One byte more than the block, so a longer file shows as too long.
    std::vector<uint8_t> data(STORED_SETTINGS_SIZE + 1);
    size_t total = 0;
    // Stops at end of file or at a read error; either way only the byte count decides below.
    while (total < data.size()) {
        const ssize_t got = read(fd, data.data() + total, data.size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    close(fd);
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
    // The process id keeps saves from different processes out of each other's temporary file.
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write the settings " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = write_all(fd, block, size) && fsync(fd) == 0;
    // close may change errno, so the write or fsync error is kept for the message.
    const int saved_errno = errno;
    close(fd);
    // rename replaces the file in one step, so a reader sees either the old block or the new one.
    // The temporary is removed on any failure.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write the settings " + path + ": " +
                std::strerror(written ? errno : saved_errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
