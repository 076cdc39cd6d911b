// System texts for the error codes the layer produces, in English and ending
// in CR LF like the system's own. Inserts such as "%1" are never expanded:
// the texts are returned as they stand, which is what callers get with
// FORMAT_MESSAGE_IGNORE_INSERTS.
#include <cstdlib>
#include <cstring>

#include "win32.h"

namespace {

constexpr DWORD ERROR_CODE_MESSAGE_NOT_FOUND = 317;  // ERROR_MR_MID_NOT_FOUND

// Pairs an error code with the exact text FormatMessageA returns for it.
struct SystemText {
    DWORD code;
    const char* text;
};

// Any code absent here makes FormatMessageA fail with ERROR_CODE_MESSAGE_NOT_FOUND, although that
// code's own text is listed.
constexpr SystemText SYSTEM_TEXTS[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_ACCESS, "The access code is invalid.\r\n"},
    {ERROR_OUTOFMEMORY,
     "Not enough memory resources are available to complete this operation.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_CODE_MESSAGE_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, "Attempt to access invalid address.\r\n"},  // ERROR_INVALID_ADDRESS
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "Class already exists.\r\n"},
    {ERROR_CLASS_DOES_NOT_EXIST, "Class does not exist.\r\n"},
    {ERROR_CLASS_HAS_WINDOWS, "Class still has open windows.\r\n"},
    {ERROR_NO_SYSTEM_RESOURCES,
     "Insufficient system resources exist to complete the requested service.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the image file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the image file.\r\n"},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command.\r\n"},
    {ERROR_CANT_ACCESS_FILE, "The file cannot be accessed by the system.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system.\r\n"},
};

// Scans the table in order and returns the first match, or nullptr for an unlisted code.
const char* system_text(DWORD code) {
    for (const SystemText& entry : SYSTEM_TEXTS) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

}  // namespace

// Source, language and arguments are ignored. The result is the text length without its
// terminator, or 0 with the last error set.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
    // A null buffer is refused in both modes, because with FORMAT_MESSAGE_ALLOCATE_BUFFER it is
    // where the block's address is written.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = system_text(messageId);
    if (text == nullptr) {
        SetLastError(ERROR_CODE_MESSAGE_NOT_FOUND);
        return 0;
    }
    size_t length = strlen(text);
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // `buffer` is really where the new block's address goes; `size` is
        // the least the block must hold.
        size_t bytes = length + 1 > size ? length + 1 : size;
        // For "Access is denied.\r\n" (19 characters), size 0 gives a 20-byte block and size 64 a
        // 64-byte one. The block comes from malloc, so free releases it.
        auto* block = static_cast<char*>(malloc(bytes));
        if (block == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // Copies the terminator too, so the block is a C string even when size asked for more
        // room.
        memcpy(block, text, length + 1);
        *reinterpret_cast<LPSTR*>(buffer) = block;
        return static_cast<DWORD>(length);
    }
    // The buffer must hold the terminator: for "Access is denied.\r\n" a size of 19 fails with
    // ERROR_INSUFFICIENT_BUFFER, and 20 succeeds and returns 19.
    if (length + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}
