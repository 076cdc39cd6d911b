// open_output_file over POSIX calls. O_EXCL creates only a new name and
// never follows a link there (dangling or not); O_NOFOLLOW keeps every other
// open from following a link that appears at the path after it was looked
// at; and what was opened is checked to be what was looked at.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output_file.h"
#include "output_wait_posix.h"

namespace {

constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// A new file's mode before the umask, as fopen gives one.
constexpr mode_t NEW_FILE_MODE = 0666;
// How often a name may vanish between the exclusive create and the look at
// what holds it before the read gives up on it.
constexpr int MAX_TRIES = 5;
// How long one wait for a FIFO's reader lasts before the open is tried
// again: the system tells no writer when a reader comes, so it is asked.
constexpr int READER_WAIT_MS = 50;

std::string reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

OutputOpening opened(int descriptor, FILE** stream, const std::string& path, std::string& error) {
    *stream = fdopen(descriptor, "wb");
    if (*stream != nullptr) return OutputOpening::Opened;
    error = reason("cannot open", path, errno);
    close(descriptor);
    return OutputOpening::Refused;
}

// The folder `path` lies in, for a new file beside it.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The existing regular file at `path` (seen as `old`) replaced by a new file
// of the tool's own: made exclusively beside it and renamed over the name,
// which replaces the name's entry and never writes into the file it held.
// The replacement is no more open to others than the old file was, nor than
// a new file would be. In a sticky folder the system refuses to replace
// another user's entry, and the line says so.
OutputOpening replace_regular_file(const std::string& path, const struct stat& old, FILE** stream,
                                   std::string& error) {
    const std::string folder = folder_of(path);
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = folder + "/.vesk-read-" + std::to_string(getpid()) + "-" +
                                      std::to_string(attempt) + ".tmp";
        const int descriptor = open(temporary.c_str(), CREATE_FLAGS, NEW_FILE_MODE);
        if (descriptor < 0 && errno == EEXIST && attempt < MAX_TRIES) continue;
        if (descriptor < 0) {
            error = "cannot replace " + path + ": no new file could be made beside it (" +
                    std::strerror(errno) + ")";
            return OutputOpening::Refused;
        }
        struct stat made {};
        if (fstat(descriptor, &made) == 0)
            fchmod(descriptor, made.st_mode & old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
        if (rename(temporary.c_str(), path.c_str()) != 0) {
            const int failure = errno;
            unlink(temporary.c_str());
            close(descriptor);
            error = reason("cannot replace", path, failure);
            return OutputOpening::Refused;
        }
        return opened(descriptor, stream, path, error);
    }
}

// A FIFO opens for writing only once a program has it open for reading.
// The open is made not to wait (O_NONBLOCK) and tried again after each short
// wait, which the user's interrupt ends at once. The stream stays
// non-blocking: output_wait.h's writer waits for room where an interrupt can
// end it.
OutputOpening open_fifo(const std::string& path, const struct stat& seen, FILE** stream,
                        std::string& error, void (*waiting)(const std::string&)) {
    for (bool told = false;; told = true) {
        const int descriptor =
            open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (descriptor >= 0) {
            struct stat now {};
            if (fstat(descriptor, &now) != 0 || now.st_dev != seen.st_dev ||
                now.st_ino != seen.st_ino) {
                close(descriptor);
                error = path + " changed while it was opened; nothing written";
                return OutputOpening::Refused;
            }
            return opened(descriptor, stream, path, error);
        }
        if (errno != ENXIO && errno != EINTR) {
            error = reason("cannot open", path, errno);
            return OutputOpening::Refused;
        }
        if (!told) waiting(path);
        if (wait_for_interrupt(READER_WAIT_MS)) return OutputOpening::Interrupted;
    }
}

// A character device (/dev/null, a terminal) is opened as it is, never
// truncated; the tool does not take it as its controlling terminal.
OutputOpening open_device(const std::string& path, const struct stat& seen, FILE** stream,
                          std::string& error) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        error = reason("cannot open", path, errno);
        return OutputOpening::Refused;
    }
    struct stat now {};
    if (fstat(descriptor, &now) != 0 || !S_ISCHR(now.st_mode) || now.st_rdev != seen.st_rdev) {
        close(descriptor);
        error = path + " changed while it was opened; nothing written";
        return OutputOpening::Refused;
    }
    return opened(descriptor, stream, path, error);
}

ExistingKind kind_of(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return ExistingKind::Link;
    if (S_ISDIR(status.st_mode)) return ExistingKind::Directory;
    if (S_ISREG(status.st_mode)) return ExistingKind::RegularFile;
    if (S_ISSOCK(status.st_mode)) return ExistingKind::Socket;
    if (S_ISBLK(status.st_mode)) return ExistingKind::BlockDevice;
    return ExistingKind::Other;
}

}  // namespace

bool output_file_acceptable(const std::string& path, bool force, std::string& error) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) return true;
        if (S_ISREG(status.st_mode) && force) return true;
        error = output_refusal(path, kind_of(status));
        return false;
    }
    if (errno != ENOENT) {
        error = reason("cannot look at", path, errno);
        return false;
    }
    // A new name: its folder must be one the user may create a file in.
    const std::string folder = folder_of(path);
    struct stat folder_status {};
    int failure = 0;
    if (stat(folder.c_str(), &folder_status) != 0)
        failure = errno;
    else if (!S_ISDIR(folder_status.st_mode))
        failure = ENOTDIR;
    else if (access(folder.c_str(), W_OK | X_OK) != 0)
        failure = errno;
    if (failure == 0) return true;
    error = reason("cannot create", path, failure);
    return false;
}

OutputOpening open_output_file(const std::string& path, bool force, FILE** stream,
                               std::string& error, void (*waiting)(const std::string&)) {
    *stream = nullptr;
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
        const int descriptor = open(path.c_str(), CREATE_FLAGS, NEW_FILE_MODE);
        if (descriptor >= 0) return opened(descriptor, stream, path, error);
        if (errno != EEXIST) {
            error = reason("cannot create", path, errno);
            return OutputOpening::Refused;
        }
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) continue;  // gone again: try the new name once more
            error = reason("cannot look at", path, errno);
            return OutputOpening::Refused;
        }
        if (S_ISFIFO(status.st_mode)) return open_fifo(path, status, stream, error, waiting);
        if (S_ISCHR(status.st_mode)) return open_device(path, status, stream, error);
        if (S_ISREG(status.st_mode) && force)
            return replace_regular_file(path, status, stream, error);
        error = output_refusal(path, kind_of(status));
        return OutputOpening::Refused;
    }
    error = path + " keeps appearing and vanishing; nothing written";
    return OutputOpening::Refused;
}
