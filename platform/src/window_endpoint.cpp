// Window endpoints: one listening Unix-domain socket per window, in a per-user
// directory of mode 0700, named by the window's handle. Binding the name claims
// the handle, so handles are unique for the user on the machine.
//
// Sequenced-packet sockets rather than datagram ones: a datagram socket queues
// at most net.unix.max_dgram_qlen (10 by default) messages from unconnected
// senders, far below a thread's posted-message quota; a connection keeps
// message boundaries, is bounded only by the sender's buffer, and reports a
// vanished window at once.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "errors.h"
#include "foreign_owner.h"
#include "os.h"
#include "vesk_win32_ext.h"
#include "window_internal.h"

namespace vesk::win32 {
namespace {

constexpr int kListenBacklog = 128;

bool private_directory(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Made (0700) if missing; then it must be this user's own private directory.
bool own_private_directory(const std::string& path) {
    mkdir(path.c_str(), 0700);
    if (private_directory(path)) return true;
    note_refused_path(path);
    return false;
}

// From the user id alone, never from the environment, so every process of the
// user meets there: a desktop terminal, a cron job and an ssh session alike.
// The session's runtime directory when it is the user's own private one,
// else a fixed place in /tmp. A directory there of another user is refused,
// never used: whoever owns it could read or replace the endpoints.
std::string choose_directory() {
    const std::string uid = std::to_string(geteuid());
    const std::string session = "/run/user/" + uid;
    const std::string path = private_directory(session) ? session + "/vesk" : "/tmp/vesk-" + uid;
    return own_private_directory(path) ? path : std::string();
}

std::mutex directory_lock;
std::string chosen_directory;  // set by vesk_set_endpoint_directory; guarded by directory_lock

// The directory is chosen per effective user, so a process that changes user
// looks for the new user's directory.
bool runtime_directory(std::string& path) {
    static uid_t cached_uid = static_cast<uid_t>(-1);
    static std::string cached;
    std::lock_guard<std::mutex> guard(directory_lock);
    if (!chosen_directory.empty()) {
        path = chosen_directory;
        return true;
    }
    if (cached.empty() || cached_uid != geteuid()) {
        cached = choose_directory();
        cached_uid = geteuid();
    }
    path = cached;
    return !path.empty();
}

bool fill_address(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// 0: something listens there; otherwise the connect's errno.
int probe(const std::string& path) {
    sockaddr_un address{};
    if (!fill_address(path, address)) return ENAMETOOLONG;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int result =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    close(fd);
    return result == EAGAIN ? 0 : result;  // a full backlog still means alive
}

bool is_handle_name(const char* name) {
    if (std::strlen(name) != 8) return false;
    for (const char* c = name; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
    return true;
}

// Removes endpoints whose process died without removing them: nothing answers
// a connect there any more. Names being claimed ("t<pid>-...") are left alone
// while their process lives.
void sweep_stale(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
        std::string path = directory + "/" + entry->d_name;
        if (is_handle_name(entry->d_name)) {
            if (probe(path) == ECONNREFUSED) unlink(path.c_str());
        } else if (entry->d_name[0] == 't') {
            long pid = std::strtol(entry->d_name + 1, nullptr, 10);
            if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                unlink(path.c_str());
        }
    }
    closedir(listing);
}

uint32_t random_handle_value() {
    uint32_t value = 0;
    while (value == 0) {
        if (getrandom(&value, sizeof(value), 0) != sizeof(value))
            value = static_cast<uint32_t>(random());
        value &= 0x7FFFFFFFu;
    }
    return value;
}

// Binds and listens under a private temporary name, then links the final name
// to it: the handle's name appears only once it already accepts, so a sweep
// running in another process never mistakes it for a stale one.
int listen_temporary(const std::string& directory, std::string& temporary) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    os::ask_for_sender_credentials(fd);
    char name[64];
    std::snprintf(name, sizeof(name), "/t%d-%08x", static_cast<int>(getpid()),
                  random_handle_value());
    temporary = directory + name;
    sockaddr_un address{};
    if (!fill_address(temporary, address)) {
        close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        int saved = errno;
        unlink(temporary.c_str());  // the name is ours alone: it carries our pid
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

bool endpoint_path(uint32_t value, std::string& path) {
    std::string directory;
    if (!runtime_directory(directory)) return false;
    char name[16];
    std::snprintf(name, sizeof(name), "/%08x", value);
    path = directory + name;
    return true;
}

bool open_endpoint(Window& window) {
    std::string directory;
    if (!runtime_directory(directory)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    static std::once_flag swept;
    std::call_once(swept, [&] { sweep_stale(directory); });

    std::string temporary;
    int fd = listen_temporary(directory, temporary);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t value = random_handle_value();
        std::string path;
        endpoint_path(value, path);
        if (link(temporary.c_str(), path.c_str()) == 0) {
            unlink(temporary.c_str());
            window.value = value;
            window.listener = fd;
            window.path = path;
            return true;
        }
        if (errno != EEXIST) break;
    }
    set_last_error_from_errno(errno == EEXIST ? ENOSPC : errno);
    unlink(temporary.c_str());
    close(fd);
    return false;
}

void close_endpoint(Window& window) {
    if (!window.path.empty()) unlink(window.path.c_str());
    window.path.clear();
    if (window.listener >= 0) close(window.listener);
    window.listener = -1;
}

bool endpoint_alive(uint32_t value) {
    std::string path;
    return endpoint_path(value, path) && probe(path) == 0;
}

}  // namespace vesk::win32

BOOL vesk_set_endpoint_directory(const char* directory) {
    using namespace vesk::win32;
    if (directory == nullptr || directory[0] != '/' || !own_private_directory(directory))
        return FALSE;
    std::lock_guard<std::mutex> guard(directory_lock);
    chosen_directory = directory;
    return TRUE;
}
