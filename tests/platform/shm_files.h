// Looking at the files behind named objects in /dev/shm.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kernel_test {

// Files in /dev/shm whose names contain `fragment`.
inline std::vector<std::string> shm_files_containing(const std::string& fragment) {
    std::vector<std::string> found;
    if (DIR* listing = opendir("/dev/shm")) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name.find(fragment) != std::string::npos) found.push_back("/dev/shm/" + name);
        }
        closedir(listing);
    }
    return found;
}

}  // namespace kernel_test
