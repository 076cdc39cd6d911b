// Files by name. Share modes are not enforced: POSIX has no mandatory
// sharing, and the system only creates and deletes its marker file.
// DeleteFileA removes the name at once (POSIX-style deletion, as newer
// Windows builds do on NTFS); handles still open keep working on the
// unnamed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Opens by disposition; sets *existed when an existing file was taken.
int open_by_disposition(const char* name, int flags, DWORD disposition, bool* existed) {
    const mode_t mode = 0666;  // narrowed by the umask, as for any new file
    *existed = false;
    switch (disposition) {
        case CREATE_NEW:
            return open(name, flags | O_CREAT | O_EXCL, mode);
        case OPEN_EXISTING:
            return open(name, flags);
        case TRUNCATE_EXISTING:
            return open(name, flags | O_TRUNC);
        case CREATE_ALWAYS:
        case OPEN_ALWAYS: {
            int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
            for (int attempt = 0; attempt < 16; ++attempt) {
                int fd = open(name, flags | O_CREAT | O_EXCL, mode);
                if (fd >= 0 || errno != EEXIST) return fd;
                fd = open(name, flags | extra);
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

}  // namespace
}  // namespace vesk::win32

using namespace vesk::win32;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
    if (fileName == nullptr || *fileName == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition == TRUNCATE_EXISTING && (desiredAccess & GENERIC_WRITE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    int flags = open_flags(desiredAccess) | O_CLOEXEC | O_NOCTTY;
    int fd = open_by_disposition(fileName, flags, creationDisposition, &existed);
    if (fd < 0) {
        DWORD error = errno == EEXIST ? ERROR_FILE_EXISTS : win32_error_from_errno(errno);
        // A missing directory on the way is a missing path, as on Windows.
        if (errno == ENOENT && creationDisposition != OPEN_EXISTING &&
            creationDisposition != TRUNCATE_EXISTING) {
            error = ERROR_PATH_NOT_FOUND;
        }
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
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
