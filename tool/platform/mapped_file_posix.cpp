#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "mapped_file.h"

namespace {

// The read running on this thread, for the SIGBUS handler: where it reads
// and where to go back to when those pages vanish under it.
struct GuardedRead {
    const uint8_t* start;
    uint64_t bytes;
    sigjmp_buf resume;
};
thread_local GuardedRead* volatile active_read = nullptr;
struct sigaction previous_bus_action;
std::once_flag bus_handler_installed;

// A fault that is not inside a guarded read belongs to whoever had the
// signal before (the platform layer watches the serving section's views
// the same way), or ends the process as it would have.
void pass_on(int number, siginfo_t* info, void* context) {
    if (previous_bus_action.sa_flags & SA_SIGINFO) {
        if (previous_bus_action.sa_sigaction != nullptr) {
            previous_bus_action.sa_sigaction(number, info, context);
            return;
        }
    } else if (previous_bus_action.sa_handler != SIG_DFL &&
               previous_bus_action.sa_handler != SIG_IGN) {
        previous_bus_action.sa_handler(number);
        return;
    }
    signal(number, SIG_DFL);  // the access faults again and ends the process
}

void on_bus_error(int number, siginfo_t* info, void* context) {
    GuardedRead* read = active_read;
    const auto* address = static_cast<const uint8_t*>(info != nullptr ? info->si_addr : nullptr);
    if (read != nullptr && address >= read->start &&
        static_cast<uint64_t>(address - read->start) < read->bytes)
        siglongjmp(read->resume, 1);
    pass_on(number, info, context);
}

void install_bus_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus_action);
}

}  // namespace

bool map_file(FILE* file, MappedFile& mapped) {
    mapped = {};
    struct stat info {};
    const int descriptor = fileno(file);
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > SIZE_MAX)
        return false;
    const size_t size = static_cast<size_t>(info.st_size);
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    if (bytes == MAP_FAILED) return false;
    // Frames are mostly read in order: read ahead generously from a disk.
    madvise(bytes, size, MADV_SEQUENTIAL);
    std::call_once(bus_handler_installed, install_bus_handler);
    mapped.bytes = static_cast<const uint8_t*>(bytes);
    mapped.size = static_cast<uint64_t>(size);
    return true;
}

void unmap_file(MappedFile& mapped) {
    if (mapped.bytes != nullptr)
        munmap(const_cast<uint8_t*>(mapped.bytes), static_cast<size_t>(mapped.size));
    mapped = {};
}

bool read_mapped(const MappedFile& mapped, uint64_t offset, uint64_t bytes, void (*work)(void*),
                 void* context) {
    if (mapped.bytes == nullptr || offset > mapped.size || bytes > mapped.size - offset)
        return false;
    const uint8_t* start = mapped.bytes + offset;
#ifdef MADV_POPULATE_READ
    // The pages in one call instead of a fault every few of them; a file cut
    // short answers EFAULT here, before any of it is read. A kernel without
    // it answers EINVAL, and the pages come by faults.
    {
        const long page = sysconf(_SC_PAGESIZE);
        const auto first = reinterpret_cast<uintptr_t>(start) & ~static_cast<uintptr_t>(page - 1);
        const auto end = reinterpret_cast<uintptr_t>(start + bytes);
        if (bytes > 0 && madvise(reinterpret_cast<void*>(first), end - first,
                                 MADV_POPULATE_READ) != 0 && errno == EFAULT)
            return false;
    }
#endif
    GuardedRead read{start, bytes, {}};
    // sigsetjmp keeps the signal mask, so the jump out of the handler
    // unblocks SIGBUS again.
    if (sigsetjmp(read.resume, 1) != 0) {
        active_read = nullptr;
        return false;
    }
    active_read = &read;
    work(context);
    active_read = nullptr;
    return true;
}
