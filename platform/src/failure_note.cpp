#include "failure_note.h"

#include <cstring>
#include <mutex>

#include "vesk_win32_ext.h"

namespace vesk::win32 {
namespace {

std::mutex note_lock;
std::string note;  // the latest failure line; guarded by note_lock

}  // namespace

void note_failure(const std::string& what, int error) {
    char reason[256] = {};
    // The GNU strerror_r returns its text (perhaps not in `reason`).
    const char* text = strerror_r(error, reason, sizeof reason);
    std::lock_guard<std::mutex> guard(note_lock);
    note = what + ": " + (text != nullptr ? text : "error " + std::to_string(error));
}

}  // namespace vesk::win32

const char* vesk_last_failure(void) {
    using namespace vesk::win32;
    static thread_local std::string copy;
    std::lock_guard<std::mutex> guard(note_lock);
    copy = note;
    return copy.c_str();
}

void vesk_forget_failure(void) {
    using namespace vesk::win32;
    std::lock_guard<std::mutex> guard(note_lock);
    note.clear();
}
