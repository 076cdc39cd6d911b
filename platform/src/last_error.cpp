// The last error is per thread, as on Windows: one thread's failure never
// overwrites the code another thread is about to read.
#include <cerrno>

#include "errors.h"

namespace {

// Each thread's copy starts at ERROR_SUCCESS, so a thread that has never failed reads zero.
thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

// Nothing here clears the code on success, so this returns whatever this thread last stored,
// however long ago.
DWORD GetLastError(void) {
    return last_error;
}

void SetLastError(DWORD errorCode) {
    last_error = errorCode;
}

namespace vesk::win32 {

// Several errno values share one code (EACCES, EPERM, EROFS, ETXTBSY and EISDIR all give
// ERROR_ACCESS_DENIED). An errno not listed falls to ERROR_INVALID_FUNCTION, and 0 gives
// ERROR_SUCCESS.
DWORD win32_error_from_errno(int error_number) {
    switch (error_number) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case EAGAIN:
            return ERROR_NOT_ENOUGH_QUOTA;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Stores and returns the same code, so a caller can set the last error and test or pass on the
// result in one step; ENOENT, for example, both sets and yields ERROR_FILE_NOT_FOUND.
DWORD set_last_error_from_errno(int error_number) {
    DWORD code = win32_error_from_errno(error_number);
    SetLastError(code);
    return code;
}

}  // namespace vesk::win32
