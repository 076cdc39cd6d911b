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
#include <pwd.h>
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
#include "failure_note.h"
#include "foreign_owner.h"
#include "os.h"
#include "vesk_win32_ext.h"
#include "window_internal.h"

namespace vesk::win32 {
namespace {

constexpr int LISTEN_BACKLOG = 128;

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

// Each level of `path` below `base` made 0700 where missing; every level
// must then be a directory of this user (followed: it is the user's own tree).
bool own_directories_below(const std::string& base, const std::string& path) {
    for (size_t slash = path.find('/', base.size() + 1);; slash = path.find('/', slash + 1)) {
        const std::string level = slash == std::string::npos ? path : path.substr(0, slash);
        mkdir(level.c_str(), 0700);
        struct stat info {};
        if (stat(level.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
            return false;
        if (slash == std::string::npos) return true;
    }
}

// The user's home from the password database (not $HOME, so every process of
// the user finds the same one), when it is a directory of the user's own that
// no one else may write into.
std::string own_home_directory() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::string();
    struct stat info {};
    if (stat(found->pw_dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 022) != 0)
        return std::string();
    std::string home = found->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// When another user holds the usual name in /tmp, the user's home is the one
// place no one else can pre-empt. The machine's name is part of the folder's,
// since a home may be shared between machines and an endpoint of another
// machine would look stale to this one's sweep.
std::string fallback_directory() {
    const std::string home = own_home_directory();
    if (home.empty()) return std::string();
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
    for (char* c = host; *c; ++c)
        if (*c == '/') *c = '_';
    const std::string path = (home == "/" ? std::string() : home) + "/.cache/vesk/run-" + host;
    if (!own_directories_below(home == "/" ? std::string() : home, path) ||
        !private_directory(path))
        return std::string();
    return path;
}

std::mutex directory_lock;
std::string fallback_note;  // why and where the fallback is used; guarded by directory_lock

// From the user id alone, never from the environment, so every process of the
// user meets there: a desktop terminal, a cron job and an ssh session alike.
// The session's runtime directory when it is the user's own private one,
// else a fixed place in /tmp. A directory there of another user is never
// used (whoever owns it could read or replace the endpoints); the user's own
// folder under the home directory takes its place, found the same way by
// every process of the user.
std::string choose_directory() {
    fallback_note.clear();
    const std::string uid = std::to_string(geteuid());
    const std::string session = "/run/user/" + uid;
    if (private_directory(session)) {
        const std::string path = session + "/vesk";
        if (own_private_directory(path)) return path;
    }
    const std::string usual = "/tmp/vesk-" + uid;
    if (own_private_directory(usual)) return usual;
    const std::string refusal = vesk_last_refusal();
    const std::string fallback = fallback_directory();
    if (fallback.empty()) return fallback;  // the refusal of the usual place stands
    fallback_note = refusal + "; using " + fallback + " instead";
    forget_refusal();  // dealt with: no later failure should be blamed on it
    return fallback;
}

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

// 0: something listens there; otherwise the connect's errno.
int probe(const std::string& path) {
    EndpointAddress address;
    if (!address.fill(path)) return errno;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    int result = connect(fd, address.get(), sizeof(address.address)) == 0 ? 0 : errno;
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
    EndpointAddress address;
    if (!address.fill(temporary)) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (bind(fd, address.get(), sizeof(address.address)) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
        int saved = errno;
        unlink(temporary.c_str());  // the name is ours alone: it carries our pid
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

EndpointAddress::~EndpointAddress() {
    if (directory >= 0) close(directory);
    directory = -1;
}

bool EndpointAddress::fill(const std::string& path) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::string reachable = path;
    if (path.size() >= sizeof(address.sun_path)) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (directory >= 0) close(directory);
        directory = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) return false;
        const std::string through = os::directory_descriptor_path(directory);
        if (through.empty()) {
            errno = ENAMETOOLONG;
            return false;
        }
        reachable = through + path.substr(slash);
        if (reachable.size() >= sizeof(address.sun_path)) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, reachable.c_str(), reachable.size() + 1);
    return true;
}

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
        note_failure("cannot open a window endpoint in " + directory, errno);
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
    const int error = errno == EEXIST ? ENOSPC : errno;
    note_failure("cannot name a window endpoint in " + directory, error);
    set_last_error_from_errno(error);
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

const char* vesk_endpoint_fallback(void) {
    using namespace vesk::win32;
    static thread_local std::string copy;
    std::string directory;
    runtime_directory(directory);
    std::lock_guard<std::mutex> guard(directory_lock);
    copy = chosen_directory.empty() ? fallback_note : std::string();
    return copy.c_str();
}
