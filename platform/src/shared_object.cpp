// Lifetime of named objects across processes, kept by advisory locks:
// every holder keeps a shared flock on its descriptor; whoever can take the
// lock exclusively is alone with the object. A closer that is alone unlinks
// the name; a creator or opener that is alone has found the leftover of a
// process that died holding it and removes it. After taking its lock every
// party checks that the name still leads to the file it opened, since a
// closer may have unlinked it in between; if not, it starts again.
//
// A creator makes the file under its final name (O_EXCL), takes its shared
// lock and only then reserves the size and writes the header, the magic last.
// Others that find the magic missing wait until it appears, or take over the
// name when the creator died before finishing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "errors.h"
#include "failure_note.h"
#include "os.h"
#include "foreign_owner.h"
#include "shared_object.h"

namespace vesk::win32 {
namespace {

constexpr int MAX_ATTEMPTS = 64;
constexpr int READY_WAIT_MILLISECONDS = 10000;

// How one attempt at a name went: retry means start again from the name.
enum class Step { ok, retry, failed };

int lock_waiting(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool names_file(int fd, const char* path) {
    struct stat by_name = {};
    struct stat by_descriptor = {};
    if (lstat(path, &by_name) != 0 || fstat(fd, &by_descriptor) != 0) return false;
    return by_name.st_dev == by_descriptor.st_dev && by_name.st_ino == by_descriptor.st_ino;
}

void pause_briefly() {
    timespec delay{0, 1000000};
    nanosleep(&delay, nullptr);
}

bool read_header(int fd, SharedHeader* header) {
    ssize_t got = pread(fd, header, sizeof *header, 0);
    return got == static_cast<ssize_t>(sizeof *header) && header->magic == SHARED_MAGIC;
}

bool check_kind(const SharedHeader& header, SharedKind kind) {
    if (header.kind == static_cast<uint32_t>(kind)) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// Joins the holders of an existing file: Step::retry when it turned out to
// be a leftover (removed now) or was replaced while we looked.
Step adopt_existing(int fd, const char* path, SharedHeader* header) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return set_last_error_from_errno(errno), Step::failed;
    if (info.st_uid != geteuid() || !S_ISREG(info.st_mode)) {
        check_own_path(path);
        SetLastError(ERROR_ACCESS_DENIED);
        return Step::failed;
    }
    for (int waited = 0;; ++waited) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (names_file(fd, path)) unlink(path);
            return Step::retry;
        }
        if (lock_waiting(fd, LOCK_SH) != 0) return set_last_error_from_errno(errno), Step::failed;
        if (!names_file(fd, path)) return Step::retry;
        if (read_header(fd, header)) return Step::ok;
        if (waited >= READY_WAIT_MILLISECONDS) {
            SetLastError(ERROR_TIMEOUT);
            return Step::failed;
        }
        // Its creator is still at work: let go so a dead one can be noticed.
        flock(fd, LOCK_UN);
        pause_briefly();
    }
}

// `path` names the object in the failure note ("" for an unnamed one).
bool initialise(int fd, const SharedHeader& initial, const char* path) {
    const std::string object = *path != 0 ? std::string(path) : std::string("an unnamed object");
    off_t total = static_cast<off_t>(shared_header_bytes());
    if (initial.kind == static_cast<uint32_t>(SharedKind::mapping)) {
        if (initial.data_size > static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(total)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        total += static_cast<off_t>(initial.data_size);
    }
    // Reserving every page now turns a full /dev/shm into a clean failure
    // here instead of SIGBUS on first touch of a view.
    int error = os::reserve_memory(fd, total);
    if (error != 0) {
        note_failure("cannot reserve " + std::to_string(total) + " bytes for " + object, error);
        SetLastError(error == ENOSPC || error == EFBIG ? ERROR_NOT_ENOUGH_MEMORY
                                                       : win32_error_from_errno(error));
        return false;
    }
    SharedHeader header = initial;
    header.magic = 0;
    uint32_t magic = SHARED_MAGIC;
    if (pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        note_failure("cannot write the header of " + object, errno);
        set_last_error_from_errno(errno);
        return false;
    }
    // A mutex's lock lives in the header page and is made there, in place,
    // before the magic tells others the object is ready.
    if (initial.kind == static_cast<uint32_t>(SharedKind::mutex) && !initialise_shared_mutex(fd))
        return false;
    if (pwrite(fd, &magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) {
        note_failure("cannot write the header of " + object, errno);
        set_last_error_from_errno(errno);
        return false;
    }
    return true;
}

bool create_unnamed(const SharedHeader& initial, SharedObject* object) {
    int fd = os::create_anonymous_memory();
    if (fd < 0) {
        note_failure("cannot create an unnamed object", errno);
        return set_last_error_from_errno(errno), false;
    }
    if (!initialise(fd, initial, "")) {
        close(fd);
        return false;
    }
    object->fd = fd;
    object->path[0] = 0;
    object->header = initial;
    object->header.magic = SHARED_MAGIC;
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Makes a new file under the name. Step::retry when the name was taken
// meanwhile.
Step create_named(const char* path, const SharedHeader& initial, int* out) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return Step::retry;
        note_failure(std::string("cannot create ") + path, errno);
        return set_last_error_from_errno(errno), Step::failed;
    }
    fchmod(fd, 0600);  // whatever the umask
    if (lock_waiting(fd, LOCK_SH) != 0 || !names_file(fd, path)) {
        close(fd);
        return Step::retry;
    }
    if (!initialise(fd, initial, path)) {
        DWORD error = GetLastError();
        unlink(path);
        close(fd);
        SetLastError(error);
        return Step::failed;
    }
    *out = fd;
    return Step::ok;
}

void fill(SharedObject* object, int fd, const char* path, const SharedHeader& header) {
    object->fd = fd;
    strncpy(object->path, path, MAX_OBJECT_PATH - 1);
    object->path[MAX_OBJECT_PATH - 1] = 0;
    object->header = header;
}

// A process killed while it held objects leaves their files behind, and on
// Windows the system would have freed them with the process. So, once per
// process, the first use of a named object removes every file of this user
// that nobody holds any more, by the same rule a closer uses: whoever can take
// the lock exclusively is alone with it. A live holder (this process included,
// through its own descriptor) keeps its shared lock, so nothing in use goes.
void remove_leftovers_of_dead_processes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* directory = shared_object_directory();
        const std::string prefix = shared_object_user_prefix();
        DIR* listing = opendir(directory);
        if (listing == nullptr) return;
        while (const dirent* entry = readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
            const std::string path = std::string(directory) + entry->d_name;
            int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) continue;
            struct stat info {};
            if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && S_ISREG(info.st_mode) &&
                flock(fd, LOCK_EX | LOCK_NB) == 0 && names_file(fd, path.c_str())) {
                unlink(path.c_str());
            }
            close(fd);
        }
        closedir(listing);
    });
}

}  // namespace

size_t shared_header_bytes() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

CreateResult create_shared_object(const char* name, const SharedHeader& initial,
                                  SharedObject* object) {
    if (name == nullptr || *name == 0) {
        return create_unnamed(initial, object) ? CreateResult::created : CreateResult::failed;
    }
    remove_leftovers_of_dead_processes();
    char path[MAX_OBJECT_PATH];
    shared_object_path(name, path);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) {
                const int error = errno;
                note_failure(std::string("cannot open ") + path, error);
                check_own_path(path);
                return set_last_error_from_errno(error), CreateResult::failed;
            }
            Step made = create_named(path, initial, &fd);
            if (made == Step::failed) return CreateResult::failed;
            if (made == Step::retry) continue;
            SharedHeader header = initial;
            header.magic = SHARED_MAGIC;
            fill(object, fd, path, header);
            SetLastError(ERROR_SUCCESS);
            return CreateResult::created;
        }
        SharedHeader header{};
        Step adopted = adopt_existing(fd, path, &header);
        if (adopted == Step::ok) {
            fill(object, fd, path, header);
            if (!check_kind(header, static_cast<SharedKind>(initial.kind))) {
                close_shared_object(object);
                SetLastError(ERROR_INVALID_HANDLE);
                return CreateResult::failed;
            }
            SetLastError(ERROR_ALREADY_EXISTS);
            return CreateResult::existed;
        }
        close(fd);
        if (adopted == Step::failed) return CreateResult::failed;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return CreateResult::failed;
}

bool open_shared_object(const char* name, SharedKind kind, SharedObject* object) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    remove_leftovers_of_dead_processes();
    char path[MAX_OBJECT_PATH];
    shared_object_path(name, path);
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int error = errno;
            if (error != ENOENT) check_own_path(path);
            return set_last_error_from_errno(error), false;
        }
        SharedHeader header{};
        Step adopted = adopt_existing(fd, path, &header);
        if (adopted == Step::ok) {
            fill(object, fd, path, header);
            if (!check_kind(header, kind)) {
                close_shared_object(object);
                SetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
            return true;
        }
        close(fd);
        if (adopted == Step::failed) return false;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

void close_shared_object(SharedObject* object) {
    if (object->fd < 0) return;
    // Converting to exclusive may drop our shared lock first; that is fine,
    // we are leaving either way.
    if (object->path[0] != 0 && flock(object->fd, LOCK_EX | LOCK_NB) == 0 &&
        names_file(object->fd, object->path)) {
        unlink(object->path);
    }
    close(object->fd);
    object->fd = -1;
    object->path[0] = 0;
}

}  // namespace vesk::win32
