/*
 * Waits until a savefile's serving names are free: names_held opens the section, its event and the
 * client mutex in turn and closes whatever it finds, and the wait repeats that look every 10 ms
 * until none is found or the time runs out.
 */
#include "serving_names.h"

#include <chrono>
#include <thread>

#include "client/client_handle.h"
#include "common/section_layout.h"

namespace {

// Whether the object of `name` exists: opened and closed at once, so a
// look never keeps it alive.
template <typename Open>
bool held(Open open, const std::string& name) {
    HANDLE handle = open(name.c_str());
    if (handle == nullptr) return false;
    CloseHandle(handle);
    return true;
}

bool names_held(const std::string& savefile) {
    const LPCSTR name = section_name_of(savefile.c_str());
    // No section name means nothing can be held under it.
    if (name == nullptr || name[0] == '\0') return false;
    char mutex_name[CLIENT_MUTEX_NAME_CAPACITY];
    const bool has_mutex_name = client_mutex_name(name, mutex_name);
    return held([](LPCSTR n) { return OpenFileMappingA(FILE_MAP_READ, FALSE, n); }, name) ||
           held([](LPCSTR n) { return OpenEventA(SYNCHRONIZE, FALSE, n); },
                std::string(name) + EVENT_NAME_SUFFIX) ||
           (has_mutex_name &&
            held([](LPCSTR n) { return OpenMutexA(SYNCHRONIZE, FALSE, n); }, mutex_name));
}

}  // namespace

bool wait_for_free_serving_names(const std::string& savefile, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (names_held(savefile)) {
        // The look comes before the deadline check, so free names succeed even with a timeout of
        // 0.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
