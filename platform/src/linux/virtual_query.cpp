// VirtualQuery from the process's own memory map (/proc/self/maps). A region
// is a run of mappings with the same protection and the same backing, as the
// pages of one view are on Windows; a view of a section therefore reports the
// whole view, rounded up to pages, from its base on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "win32.h"

namespace {

struct MapLine {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char perms[5] = {};
    unsigned long long offset = 0;
    unsigned long long inode = 0;
    char device[16] = {};
};

bool parse_line(const char* line, MapLine* out) {
    unsigned long long start = 0, end = 0;
    int consumed = 0;
    if (std::sscanf(line, "%llx-%llx %4s %llx %15s %llu%n", &start, &end, out->perms, &out->offset,
                    out->device, &out->inode, &consumed) < 6)
        return false;
    out->start = static_cast<uintptr_t>(start);
    out->end = static_cast<uintptr_t>(end);
    return out->end > out->start;
}

// The next mapping continues `previous` as one region: adjacent, same
// protection and sharing, and the same object at the following offset.
bool continues(const MapLine& previous, const MapLine& next) {
    if (next.start != previous.end) return false;
    if (std::strcmp(previous.perms, next.perms) != 0) return false;
    if (previous.inode != next.inode || std::strcmp(previous.device, next.device) != 0)
        return false;
    if (previous.inode == 0) return previous.perms[3] == 'p';  // anonymous private memory
    return next.offset == previous.offset + (previous.end - previous.start);
}

DWORD protection_of(const MapLine& line) {
    const char* perms = line.perms;
    const bool read = perms[0] == 'r', write = perms[1] == 'w', execute = perms[2] == 'x';
    // A private writable mapping of a file is copy-on-write; anonymous memory is not.
    const bool copy_on_write = perms[3] == 'p' && line.inode != 0;
    if (execute) return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (write) return copy_on_write ? PAGE_WRITECOPY : PAGE_READWRITE;
    return read ? PAGE_READONLY : PAGE_NOACCESS;
}

DWORD type_of(const MapLine& line) {
    if (line.perms[3] == 's') return MEM_MAPPED;
    return line.inode != 0 ? MEM_IMAGE : MEM_PRIVATE;
}

// Reads the map line by line; stops early once `visit` returns false.
template <typename Visit>
bool for_each_mapping(Visit visit) {
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    char line[512];
    MapLine entry;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        // A long path leaves the rest of its line for the next read: skip it.
        const bool whole = std::strchr(line, '\n') != nullptr || std::feof(maps);
        if (parse_line(line, &entry) && !visit(entry)) break;
        while (!whole && std::fgets(line, sizeof line, maps) != nullptr &&
               std::strchr(line, '\n') == nullptr) {
        }
    }
    std::fclose(maps);
    return true;
}

}  // namespace

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
    if (buffer == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t target = reinterpret_cast<uintptr_t>(address) & ~(page - 1);

    MapLine last;  // the latest mapping of the current run
    bool have_last = false;
    uintptr_t run_start = 0;                     // where the current run began
    uintptr_t region_start = 0, region_end = 0;  // the run that holds the target
    MapLine region_line;                         // one mapping of that run, for its attributes
    bool found = false;
    uintptr_t gap_end = UINTPTR_MAX;  // start of the first mapping above a free target
    const bool read = for_each_mapping([&](const MapLine& entry) {
        const bool same_run = have_last && continues(last, entry);
        if (found && !same_run) return false;
        if (!same_run) run_start = entry.start;
        last = entry;
        have_last = true;
        if (found) {
            region_end = entry.end;
        } else if (entry.start <= target && target < entry.end) {
            found = true;
            region_start = run_start;
            region_end = entry.end;
            region_line = entry;
        } else if (entry.start > target) {
            gap_end = entry.start;
            return false;
        }
        return true;
    });
    if (!read) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!found && gap_end == UINTPTR_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memset(buffer, 0, sizeof *buffer);
    buffer->BaseAddress = reinterpret_cast<LPVOID>(target);
    if (found) {
        buffer->AllocationBase = reinterpret_cast<LPVOID>(region_start);
        buffer->AllocationProtect = protection_of(region_line);
        buffer->RegionSize = region_end - target;
        buffer->State = MEM_COMMIT;
        buffer->Protect = protection_of(region_line);
        buffer->Type = type_of(region_line);
    } else {
        buffer->RegionSize = gap_end - target;
        buffer->State = MEM_FREE;
        buffer->Protect = PAGE_NOACCESS;
    }
    return sizeof *buffer;
}
