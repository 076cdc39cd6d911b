#include <io.h>

#include <cstdint>

#include "mapped_file.h"
#include "win32.h"

// A file mapped on Windows cannot be cut short while the mapping holds it
// (the system refuses the change), so a read of it needs no guard. A 32-bit
// process may lack the address space for a large file: the caller reads it
// then.
bool map_file(FILE* file, MappedFile& mapped) {
    mapped = {};
    const intptr_t os_handle = _get_osfhandle(_fileno(file));
    if (os_handle == -1) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) ||
        size.QuadPart <= 0 || static_cast<uint64_t>(size.QuadPart) > SIZE_MAX)
        return false;
    const HANDLE mapping = CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (bytes == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    mapped.bytes = static_cast<const uint8_t*>(bytes);
    mapped.size = static_cast<uint64_t>(size.QuadPart);
    mapped.handle = mapping;
    return true;
}

void unmap_file(MappedFile& mapped) {
    if (mapped.bytes != nullptr) UnmapViewOfFile(mapped.bytes);
    if (mapped.handle != nullptr) CloseHandle(static_cast<HANDLE>(mapped.handle));
    mapped = {};
}

bool read_mapped(const MappedFile& mapped, uint64_t offset, uint64_t bytes, void (*work)(void*),
                 void* context) {
    if (mapped.bytes == nullptr || offset > mapped.size || bytes > mapped.size - offset)
        return false;
    work(context);
    return true;
}
