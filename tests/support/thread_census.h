// How many threads this process has now, from /proc/self/task: tests that
// check a run's helper threads are made and ended count them before and after.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace test_support {

inline size_t thread_count() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

}  // namespace test_support
