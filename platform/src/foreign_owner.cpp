/*
 * Keeps one line naming the latest path refused because another user owns it or because it is not
 * a private directory, guarded by refusal_lock. check_own_path uses lstat, so a link is judged as
 * itself, and a path with no entry counts as one's own. vesk_last_refusal copies the line into a
 * per-thread string, so its pointer stays valid until that thread calls again.
 */
#include "foreign_owner.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

std::mutex refusal_lock;
std::string refusal;  // the latest refusal line; guarded by refusal_lock

// If the lookup fails or the name does not fit the 1024-byte buffer, only "uid N" is given.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

void keep(const std::string& line) {
    std::lock_guard<std::mutex> guard(refusal_lock);
    refusal = line;
}

}  // namespace

bool check_own_path(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || info.st_uid == geteuid()) return true;
    keep(path + " belongs to " + user_name(info.st_uid) + ", not to " + user_name(geteuid()) +
         "; another user holds the name");
    return false;
}

// A foreign owner is reported as such; only a path this user owns gets the "not a private
// directory" line.
void note_refused_path(const std::string& path) {
    if (!check_own_path(path)) return;  // noted with its owner
    keep(path + " is not a private directory (mode 0700) of " + user_name(geteuid()));
}

void forget_refusal() {
    keep(std::string());
}

}  // namespace vesk::win32

const char* vesk_last_refusal(void) {
    using namespace vesk::win32;
    static thread_local std::string copy;
    std::lock_guard<std::mutex> guard(refusal_lock);
    copy = refusal;
    return copy.c_str();
}
