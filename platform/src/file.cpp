// Files by name. Share modes are not enforced: POSIX has no mandatory
// sharing, and the system only creates, checks and deletes its marker file.
// DeleteFileA removes the name at once (POSIX-style deletion, as newer
// Windows builds do on NTFS); handles still open keep working on the
// unnamed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "errors.h"
#include "handle_table.h"

namespace vesk::win32 {
namespace {

class FileObject final : public KernelObject {
  public:
    explicit FileObject(int descriptor) : KernelObject(ObjectType::file), fd(descriptor) {}
    const int fd;

  private:
    ~FileObject() override { close(fd); }
};

int open_flags(DWORD access) {
    bool read = (access & GENERIC_READ) != 0;
    bool write = (access & GENERIC_WRITE) != 0;
    if (read && write) return O_RDWR;
    return write ? O_WRONLY : O_RDONLY;
}

bool truncates(DWORD disposition) {
    return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
}

// Opens by disposition; sets *existed when an existing file was taken.
// Nothing is truncated here: only a regular file may be, once it is known.
int open_by_disposition(const char* name, int flags, DWORD disposition, bool* existed) {
    const mode_t mode = 0666;  // narrowed by the umask, as for any new file
    *existed = false;
    switch (disposition) {
        case CREATE_NEW:
            return open(name, flags | O_CREAT | O_EXCL, mode);
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING:
            return open(name, flags);
        case CREATE_ALWAYS:
        case OPEN_ALWAYS: {
            for (int attempt = 0; attempt < 16; ++attempt) {
                int fd = open(name, flags | O_CREAT | O_EXCL, mode);
                if (fd >= 0 || errno != EEXIST) return fd;
                fd = open(name, flags);
                if (fd >= 0) *existed = true;
                if (fd >= 0 || errno != ENOENT) return fd;
            }
            errno = EBUSY;
            return -1;
        }
        default:
            errno = EINVAL;
            return -1;
    }
}

// A name that is a FIFO, socket, device or directory is refused: opening
// one may block or act on the device, and emptying one would harm what the
// user keeps there. Only regular files are files here.
bool regular_file(int fd, DWORD* error) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = win32_error_from_errno(errno);
        return false;
    }
    if (S_ISREG(info.st_mode)) return true;
    *error = S_ISDIR(info.st_mode) ? ERROR_ACCESS_DENIED : ERROR_CANT_ACCESS_FILE;
    return false;
}

DWORD open_error(DWORD disposition) {
    if (errno == EEXIST) return ERROR_FILE_EXISTS;
    // A missing directory on the way is a missing path, as on Windows.
    if (errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
        return ERROR_PATH_NOT_FOUND;
    // O_NONBLOCK on a FIFO without a reader, or a socket: not a file.
    if (errno == ENXIO || errno == EWOULDBLOCK) return ERROR_CANT_ACCESS_FILE;
    return win32_error_from_errno(errno);
}

// Days from 1601-01-01 to 1970-01-01, in the 100 ns ticks of a FILETIME.
constexpr uint64_t UNIX_EPOCH_TICKS = 116444736000000000ull;

FILETIME file_time(const timespec& time) {
    const uint64_t ticks = UNIX_EPOCH_TICKS + static_cast<uint64_t>(time.tv_sec) * 10000000ull +
                           static_cast<uint64_t>(time.tv_nsec) / 100u;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace
}  // namespace vesk::win32

using namespace vesk::win32;

// Creating dispositions never follow a symbolic link at the name (nor does
// FILE_FLAG_OPEN_REPARSE_POINT), so a link planted there cannot redirect the
// write to another file; and every open is non-blocking, so a FIFO or device
// at the name fails at once instead of hanging the caller.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr || *fileName == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition == TRUNCATE_EXISTING && (desiredAccess & GENERIC_WRITE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    int flags = open_flags(desiredAccess) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Emptying a file needs a descriptor that may write, whatever was asked.
    if (truncates(creationDisposition) && (flags & O_ACCMODE) == O_RDONLY)
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (creationDisposition != OPEN_EXISTING || (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT))
        flags |= O_NOFOLLOW;
    int fd = open_by_disposition(fileName, flags, creationDisposition, &existed);
    if (fd < 0) {
        SetLastError(errno == ELOOP && (flags & O_NOFOLLOW) ? ERROR_CANT_RESOLVE_FILENAME
                                                            : open_error(creationDisposition));
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    if (!regular_file(fd, &error)) {
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncates(creationDisposition) && ftruncate(fd, 0) != 0) {
        error = win32_error_from_errno(errno);
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    FileObject* file = new (std::nothrow) FileObject(fd);
    if (file == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = insert_handle(file, desiredAccess);
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
    ObjectRef object = reference_handle(handle, ObjectType::file);
    if (!object) return FALSE;
    if (information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info {};
    if (fstat(static_cast<FileObject*>(object.get())->fd, &info) != 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    const uint64_t device = static_cast<uint64_t>(info.st_dev);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t index = static_cast<uint64_t>(info.st_ino);
    *information = BY_HANDLE_FILE_INFORMATION{};
    information->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    information->ftCreationTime = file_time(info.st_ctim);
    information->ftLastAccessTime = file_time(info.st_atim);
    information->ftLastWriteTime = file_time(info.st_mtim);
    information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    information->nFileIndexLow = static_cast<DWORD>(index);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info {};
    if (lstat(fileName, &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(fileName) != 0) {
        set_last_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}
