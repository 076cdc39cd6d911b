// write_gathered and enlarge_output_pipe over POSIX descriptors; the pipe's
// size can be changed only on Linux (F_SETPIPE_SZ), up to the limit in
// /proc/sys/fs/pipe-max-size for an unprivileged process (1 MiB by default).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_output.h"
#include "output_wait_posix.h"

namespace {

// Puts both parts into `stream` by `put` (writev, or vmsplice), going on
// after a partial put until all is in.
template <typename Put>
bool put_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                  size_t second_bytes, Put put) {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = fileno(stream);
    iovec parts[2] = {{const_cast<void*>(first), first_bytes},
                      {const_cast<void*>(second), second_bytes}};
    iovec* part = parts;
    int count = second_bytes > 0 ? 2 : 1;
    while (count > 0) {
        const ssize_t written = put(descriptor, part, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A pipe made interruptible (output_wait.h) has no room now.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_output_room(descriptor))
                continue;
            return false;
        }
        // A pipe or a signal may take less than all: go on from where it stopped.
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= part->iov_len) {
            left -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    return true;
}

bool is_pipe(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

bool write_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                    size_t second_bytes) {
    return put_gathered(stream, first, first_bytes, second, second_bytes, writev);
}

bool enlarge_output_pipe(FILE* stream, size_t bytes) {
    const int descriptor = fileno(stream);
    if (!is_pipe(descriptor)) return false;
#ifdef F_SETPIPE_SZ
    const int current = fcntl(descriptor, F_GETPIPE_SZ);
    if (current >= 0 && static_cast<size_t>(current) >= bytes) return true;
    return fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0;
#else
    static_cast<void>(bytes);
    return false;
#endif
}

// Lending is vmsplice: the pipe takes references to the pages of the parts
// instead of a copy of their bytes. FIONREAD on a pipe says how many bytes
// still lie in it, whichever end asks, so the writer knows exactly which of
// the bytes it lent have been taken. Pages a reader has taken with splice()
// into another pipe or a socket are still referred to there: a reader that
// does so sees a lent buffer's later contents. The readers a frame server
// feeds (encoders, cat, files) take the bytes with read().
size_t lendable_pipe_bytes(FILE* stream) {
#if defined(F_GETPIPE_SZ) && defined(SPLICE_F_GIFT)
    const int descriptor = fileno(stream);
    if (!is_pipe(descriptor)) return 0;
    const int bytes = fcntl(descriptor, F_GETPIPE_SZ);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
#else
    static_cast<void>(stream);
    return 0;
#endif
}

namespace {

// Programs that take their input with read() (or fread), copying the bytes
// out of a pipe's pages: once they have taken a frame, nothing refers to its
// pages any more. Known by the file name of their executable.
constexpr const char* COPYING_READERS[] = {"ffmpeg", "ffprobe",      "ffplay", "x264",
                                           "x265",   "SvtAv1EncApp", "aomenc", "rav1e"};

bool is_copying_reader(const std::string& executable) {
    const std::string name = executable.substr(executable.rfind('/') + 1);
    for (const char* known : COPYING_READERS) {
        if (name == known) return true;
    }
    return false;
}

std::string link_target(const std::string& path) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Whether descriptor `fd` of process `pid` is open for reading only, from
// the "flags:" line of its fdinfo (octal open flags).
bool opened_for_reading(const std::string& pid, const char* fd) {
    FILE* info = std::fopen(("/proc/" + pid + "/fdinfo/" + fd).c_str(), "re");
    if (info == nullptr) return false;
    char line[128];
    bool reading = false;
    while (std::fgets(line, sizeof line, info) != nullptr) {
        if (std::strncmp(line, "flags:", 6) == 0) {
            reading = (std::strtoul(line + 6, nullptr, 8) & O_ACCMODE) == O_RDONLY;
            break;
        }
    }
    std::fclose(info);
    return reading;
}

}  // namespace

// Every process's descriptors are looked at once, before the first frame:
// a few milliseconds. A reader still starting (a shell's child before it
// runs the encoder) is not known yet, and the frames are copied then.
bool pipe_read_by_copying_programs(FILE* stream) {
    const int descriptor = fileno(stream);
    struct stat pipe {};
    if (fstat(descriptor, &pipe) != 0 || !S_ISFIFO(pipe.st_mode)) return false;
    const std::string wanted = "pipe:[" + std::to_string(pipe.st_ino) + "]";
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return false;
    const std::string self = std::to_string(getpid());
    int known = 0;
    bool unknown = false;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        DIR* descriptors = opendir(("/proc/" + pid + "/fd").c_str());
        if (descriptors == nullptr) continue;  // gone, or another user's
        bool reads = false;
        while (const dirent* entry = readdir(descriptors)) {
            if (entry->d_name[0] == '.') continue;
            if (link_target("/proc/" + pid + "/fd/" + entry->d_name) == wanted &&
                opened_for_reading(pid, entry->d_name)) {
                reads = true;
                break;
            }
        }
        closedir(descriptors);
        if (!reads) continue;
        if (is_copying_reader(link_target("/proc/" + pid + "/exe"))) {
            ++known;
        } else {
            unknown = true;
        }
    }
    closedir(processes);
    return known > 0 && !unknown;
}

bool lend_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                   size_t second_bytes) {
#if defined(SPLICE_F_GIFT)
    return put_gathered(stream, first, first_bytes, second, second_bytes,
                        [](int descriptor, const iovec* parts, int count) {
                            // vmsplice waits for room inside the kernel even
                            // on a pipe made non-blocking (output_wait.h),
                            // where only a signal ends the wait; told not
                            // to, it fails with EAGAIN instead and waits
                            // where writev does, which Ctrl+C can end. A
                            // full pipe may also take part of the parts.
                            return vmsplice(descriptor, parts, static_cast<size_t>(count),
                                            SPLICE_F_NONBLOCK);
                        });
#else
    return write_gathered(stream, first, first_bytes, second, second_bytes);
#endif
}

bool pipe_bytes_taken(FILE* stream, uint64_t handed, uint64_t* taken) {
    int unread = 0;
    if (ioctl(fileno(stream), FIONREAD, &unread) != 0 || unread < 0 ||
        static_cast<uint64_t>(unread) > handed)
        return false;
    *taken = handed - static_cast<uint64_t>(unread);
    return true;
}

uint8_t* allocate_frame_memory(size_t bytes) {
    void* memory = mmap(nullptr, bytes > 0 ? bytes : 1, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
}

void release_frame_memory(uint8_t* memory, size_t bytes) {
    if (memory != nullptr) munmap(memory, bytes > 0 ? bytes : 1);
}
