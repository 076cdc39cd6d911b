/*
 * Decides whether `vesk serve` may write its marker at a path: a missing path or an empty regular
 * file passes, anything that is not a regular file is refused with its kind named, and a regular
 * file with content passes only under force.
 */
#include "output_path.h"

#include <filesystem>

namespace {

const char* kind_name(std::filesystem::file_type type) {
    switch (type) {
        case std::filesystem::file_type::symlink:
            return "a symbolic link";
        case std::filesystem::file_type::directory:
            return "a directory";
        case std::filesystem::file_type::fifo:
            return "a FIFO";
        case std::filesystem::file_type::socket:
            return "a socket";
        case std::filesystem::file_type::block:
        case std::filesystem::file_type::character:
            return "a device";
        // Any other type, unknown included, gets the general wording.
        default:
            return "not a regular file";
    }
}

}  // namespace

bool output_path_usable(const std::string& path, bool force, std::string& error) {
    std::error_code failure;
    // Not followed: a link at the path is judged as the link.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, failure);
    // Tested before the error code, so a path that does not exist counts as usable whatever the
    // lookup reported.
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (failure) {
        error = "cannot look at " + path + ": " + failure.message();
        return false;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        error = path + " exists and is " + kind_name(status.type()) +
                "; the marker must be a new or regular file, so nothing is served";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure) {
        error = "cannot look at " + path + ": " + failure.message();
        return false;
    }
    // An empty file loses nothing when overwritten, so it needs no force.
    if (size == 0 || force) return true;
    error = path + " exists and is not empty; choose another name, or --force to overwrite it";
    return false;
}
