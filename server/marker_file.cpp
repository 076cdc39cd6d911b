// The marker file: the empty file at the export's path that stands for the
// serving run. It is created without following a link and only as a regular
// file, and removed at the end only while the path still names that same,
// still empty file, so nothing the run did not create is ever emptied or
// deleted.
#include <cstdio>
#include <cstring>

#include "lifecycle.h"

namespace {

// The system's text for the failure, after the path it concerns.
void show_system_error(const char* path, DWORD error) {
    char text[512] = {};
    char reason[384] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, reason, sizeof reason, nullptr) == 0) {
        std::snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(error));
    }
    // The system's texts end in a line break; the path's line keeps one.
    for (size_t end = std::strlen(reason);
         end > 0 && (reason[end - 1] == '\n' || reason[end - 1] == '\r');)
        reason[--end] = '\0';
    std::snprintf(text, sizeof text, "%s: %s", path, reason);
    MessageBoxA(nullptr, text, nullptr, MB_ICONERROR);
}

bool same_empty_file(const BY_HANDLE_FILE_INFORMATION& held,
                     const BY_HANDLE_FILE_INFORMATION& named) {
    return held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh &&
           held.nFileIndexLow == named.nFileIndexLow && named.nFileSizeHigh == 0 &&
           named.nFileSizeLow == 0;
}

}  // namespace

bool create_marker_file(ServeState* state) {
    const char* path = state->host->savefile;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        show_system_error(path, GetLastError());
        return false;
    }
    state->marker_file = file;
    return true;
}

void remove_marker_file(ServeState* state) {
    if (state->marker_file == nullptr) return;
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    bool ours = GetFileInformationByHandle(state->marker_file, &held) != FALSE;
    CloseHandle(state->marker_file);
    state->marker_file = nullptr;
    if (!ours) return;
    // Opened as the link itself, if the path has become one, so a link to
    // our file does not pass for it.
    HANDLE now = CreateFileA(state->host->savefile, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (now == INVALID_HANDLE_VALUE) return;
    ours = GetFileInformationByHandle(now, &named) != FALSE && same_empty_file(held, named);
    CloseHandle(now);
    if (ours) DeleteFileA(state->host->savefile);
}
