#include "section_cut.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "shared_object.h"
#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

// The handler may run at any moment on any thread, so the views it looks at
// sit in a fixed table of atomics: a slot is claimed under the lock, its fields
// written, and only then published by its base; forget_view clears the base
// first. More live views than slots go unwatched (a host maps a handful).
constexpr int WATCHED_VIEWS = 256;

struct WatchedView {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> length{0};
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> file_size{0};
    char path[288] = {};  // written before the base is published
};

WatchedView watched[WATCHED_VIEWS];
std::mutex watch_lock;  // serialises claiming and freeing slots
struct sigaction previous_action {};
std::once_flag handler_installed;

// Written over the object's magic by the process that gives a cut file its
// size back: the object is no longer one that anyone should open or trust.
constexpr uint32_t CUT_MAGIC = 0x54554358;  // "XCUT"

// The first cut, for the host: sizes in bytes of the object's file.
std::atomic<int> cut_noted{0};
std::atomic<uint64_t> cut_found_size{0};
std::atomic<uint64_t> cut_whole_size{0};
char cut_path[288] = {};

void note_cut(const WatchedView& view, uint64_t found, uint64_t whole) {
    int expected = 0;
    if (cut_noted.compare_exchange_strong(expected, 1)) {
        cut_found_size.store(found);
        cut_whole_size.store(whole);
        for (size_t i = 0; i < sizeof cut_path; ++i) cut_path[i] = view.path[i];
        cut_path[sizeof cut_path - 1] = 0;
        cut_noted.store(2);
    }
}

void pass_on(int number, siginfo_t* info, void* context) {
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction != nullptr) {
            previous_action.sa_sigaction(number, info, context);
            return;
        }
    } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(number);
        return;
    }
    // The default action: the access faults again and ends the process.
    signal(number, SIG_DFL);
}

// Async-signal-safe: fstat, ftruncate and mmap are plain system calls.
void on_bus_error(int number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const auto address = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (WatchedView& view : watched) {
        const uintptr_t base = view.base.load(std::memory_order_acquire);
        if (base == 0 || address < base || address - base >= view.length.load()) continue;
        const int fd = view.fd.load();
        const uint64_t whole = view.file_size.load();
        struct stat info_now {};
        if (fstat(fd, &info_now) == 0 && static_cast<uint64_t>(info_now.st_size) < whole) {
            note_cut(view, static_cast<uint64_t>(info_now.st_size), whole);
            if (ftruncate(fd, static_cast<off_t>(whole)) == 0) {
                // The other processes that map it must learn it too, also when
                // their own views never fault: the object's magic says so.
                const uint32_t damaged = CUT_MAGIC;
                [[maybe_unused]] const ssize_t marked = pwrite(fd, &damaged, sizeof damaged, 0);
                errno = saved_errno;
                return;  // the access runs again on the restored pages
            }
        }
        // The file has its size but the page still cannot be had (its storage
        // was given back and the memory is full): a private zero page in its
        // place lets this process go on to its teardown.
        note_cut(view, static_cast<uint64_t>(info_now.st_size), whole);
        const long page = sysconf(_SC_PAGESIZE);
        void* page_start = reinterpret_cast<void*>(address & ~static_cast<uintptr_t>(page - 1));
        if (mmap(page_start, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            errno = saved_errno;
            return;
        }
        break;
    }
    errno = saved_errno;
    pass_on(number, info, context);
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

void watch_view(void* base, size_t length, int fd, uint64_t file_size, const char* path) {
    std::call_once(handler_installed, install_handler);
    std::lock_guard<std::mutex> guard(watch_lock);
    for (WatchedView& view : watched) {
        if (view.base.load() != 0) continue;
        view.length.store(length);
        view.fd.store(fd);
        view.file_size.store(file_size);
        std::snprintf(view.path, sizeof view.path, "%s", path != nullptr ? path : "");
        view.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return;
    }
}

void forget_view(void* base) {
    std::lock_guard<std::mutex> guard(watch_lock);
    for (WatchedView& view : watched) {
        if (view.base.load() == reinterpret_cast<uintptr_t>(base)) view.base.store(0);
    }
}

}  // namespace vesk::win32

const char* vesk_section_cut(void) {
    using namespace vesk::win32;
    // A cut this process has not faulted on yet, or one that another
    // process's fault has mended meanwhile: the file is short, or its magic
    // is gone.
    if (cut_noted.load() != 2) {
        for (WatchedView& view : watched) {
            if (view.base.load(std::memory_order_acquire) == 0) continue;
            const int fd = view.fd.load();
            struct stat info {};
            uint32_t magic = 0;
            if (fstat(fd, &info) != 0) continue;
            const uint64_t whole = view.file_size.load();
            if (static_cast<uint64_t>(info.st_size) < whole ||
                pread(fd, &magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
                magic != SHARED_MAGIC)
                note_cut(view, static_cast<uint64_t>(info.st_size), whole);
        }
    }
    static thread_local char line[512];
    if (cut_noted.load() != 2) return "";
    const uint64_t found = cut_found_size.load(), whole = cut_whole_size.load();
    const char* name = cut_path[0] != 0 ? cut_path : "a shared section";
    if (found < whole) {
        std::snprintf(line, sizeof line,
                      "%s was cut short by another process (%llu of its %llu bytes were left)",
                      name, static_cast<unsigned long long>(found),
                      static_cast<unsigned long long>(whole));
    } else {
        std::snprintf(line, sizeof line, "%s was cut short by another process", name);
    }
    return line;
}
