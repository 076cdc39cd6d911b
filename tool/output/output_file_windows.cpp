// open_output_file over Windows' CreateFile. CREATE_NEW creates only a new
// name, and with FILE_FLAG_OPEN_REPARSE_POINT a symbolic link or junction at
// the name is the name itself, never what it points to. A device (NUL, CON)
// or a named pipe's client end opens as it is, without truncation; a named
// pipe's open does not wait for its server, so there is no wait to interrupt.
#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "output_file.h"
#include "win32.h"

namespace {

// The system's text for `code`, without its line break.
std::string system_reason(DWORD code) {
    char text[384] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0)
        return "error " + std::to_string(static_cast<unsigned long>(code));
    std::string reason(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

std::string reason(const std::string& what, const std::string& path, DWORD code) {
    return what + " " + path + ": " + system_reason(code);
}

HANDLE create_new(const std::string& path, DWORD share) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

OutputOpening opened(HANDLE handle, FILE** stream, const std::string& path, std::string& error) {
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        error = "cannot open " + path;
        return OutputOpening::Refused;
    }
    *stream = _fdopen(descriptor, "wb");
    if (*stream != nullptr) return OutputOpening::Opened;
    _close(descriptor);
    error = "cannot open " + path;
    return OutputOpening::Refused;
}

// The folder `path` lies in, for a new file beside it.
std::string folder_of(const std::string& path) {
    const size_t separator = path.find_last_of("\\/:");
    if (separator == std::string::npos) return ".";
    return path.substr(0, separator + (path[separator] == ':' ? 1 : 0));
}

// The existing regular file replaced by a new one of the tool's own, made
// beside it and moved over the name (see output_file.h). The new file is
// shared for deletion so that it can be moved while it is open.
OutputOpening replace_regular_file(const std::string& path, FILE** stream, std::string& error) {
    const std::string folder = folder_of(path);
    const std::string joined = folder.empty() || folder.back() == ':' ? folder : folder + "\\";
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = joined + ".vesk-read-" +
                                      std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(attempt) + ".tmp";
        const HANDLE handle = create_new(temporary, FILE_SHARE_READ | FILE_SHARE_DELETE);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD failure = GetLastError();
            if ((failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) && attempt < 5)
                continue;
            error = "cannot replace " + path + ": no new file could be made beside it (" +
                    system_reason(failure) + ")";
            return OutputOpening::Refused;
        }
        if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == FALSE) {
            const DWORD failure = GetLastError();
            CloseHandle(handle);
            DeleteFileA(temporary.c_str());
            error = reason("cannot replace", path, failure);
            return OutputOpening::Refused;
        }
        return opened(handle, stream, path, error);
    }
}

// What holds an existing `path`, looked at as the name itself and without
// access to its contents; a device or a pipe is `device`. False with the
// line when the name cannot be looked at.
bool look_at(const std::string& path, ExistingKind& kind, bool& device, std::string& error) {
    const HANDLE looked = CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (looked == INVALID_HANDLE_VALUE) {
        error = reason("cannot look at", path, GetLastError());
        return false;
    }
    const DWORD type = GetFileType(looked);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known =
        type == FILE_TYPE_DISK && GetFileInformationByHandle(looked, &information) != FALSE;
    CloseHandle(looked);
    device = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
    kind = ExistingKind::Other;
    if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        kind = ExistingKind::Link;
    else if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        kind = ExistingKind::Directory;
    else if (known)
        kind = ExistingKind::RegularFile;
    return true;
}

}  // namespace

bool output_file_acceptable(const std::string& path, bool force, std::string& error) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND) return true;
        // A device name (NUL) may have no attributes: it is looked at below.
        if (failure == ERROR_PATH_NOT_FOUND || failure == ERROR_INVALID_NAME) {
            error = reason("cannot create", path, failure);
            return false;
        }
    }
    ExistingKind kind = ExistingKind::Other;
    bool device = false;
    if (!look_at(path, kind, device, error)) return false;
    if (device || (kind == ExistingKind::RegularFile && force)) return true;
    error = output_refusal(path, kind);
    return false;
}

OutputOpening open_output_file(const std::string& path, bool force, FILE** stream,
                               std::string& error, void (*)(const std::string&)) {
    *stream = nullptr;
    const HANDLE created = create_new(path, FILE_SHARE_READ);
    if (created != INVALID_HANDLE_VALUE) return opened(created, stream, path, error);
    const DWORD failure = GetLastError();
    if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
        error = reason("cannot create", path, failure);
        return OutputOpening::Refused;
    }
    ExistingKind kind = ExistingKind::Other;
    bool device = false;
    if (!look_at(path, kind, device, error)) return OutputOpening::Refused;
    if (device) {
        const HANDLE opened_device =
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened_device == INVALID_HANDLE_VALUE) {
            error = reason("cannot open", path, GetLastError());
            return OutputOpening::Refused;
        }
        return opened(opened_device, stream, path, error);
    }
    if (kind == ExistingKind::RegularFile && force)
        return replace_regular_file(path, stream, error);
    error = output_refusal(path, kind);
    return OutputOpening::Refused;
}
