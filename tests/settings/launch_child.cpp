/*
 * Runs as the child role "launch". It lists the descriptors it inherited and writes its pid,
 * working directory, those descriptors and its extra arguments as "key value" lines to the record
 * file. It may then wait for the hold file and mark its end with a ".done" file. read_child_record
 * parses a record back for the tests.
 */
#include "launch_child.h"

#include "child_role.h"
#include "scratch_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The targets of the descriptors open in this process, read before the
// child opens anything of its own.
std::vector<std::string> open_descriptors() {
    std::vector<std::string> targets;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return targets;
    // opendir holds a descriptor of its own on this directory, so that one is left out of the
    // list.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        if (std::atoi(entry->d_name) == own) continue;
        char link[PATH_MAX] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink does not terminate the text. On failure the entry is kept with "?", so every
        // descriptor is still counted.
        const ssize_t length = readlink(path.c_str(), link, sizeof(link) - 1);
        targets.push_back(std::string(entry->d_name) + " " +
                          (length > 0 ? std::string(link, static_cast<size_t>(length)) : "?"));
    }
    closedir(dir);
    return targets;
}

// Written under a temporary name and renamed, so a reader never sees half.
bool write_atomically(const std::string& path, const std::string& text) {
    // The pid keeps two children that write the same path apart.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

CHILD_ROLE(launch) {
    // The exit codes are 2 without record and hold paths, 3 when a write fails and 4 when the hold
    // file never appears.
    if (args.size() < 2) return 2;
    const std::vector<std::string> descriptors = open_descriptors();
    const std::string& record_path = args[0];
    const std::string& hold_path = args[1];

    std::string text = "pid " + std::to_string(getpid()) + "\n";
    char cwd[PATH_MAX] = {};
    text += std::string("cwd ") + (getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") + "\n";
    for (const std::string& target : descriptors) text += "fd " + target + "\n";
    // Arguments from the third on are the launched command's own.
    for (size_t i = 2; i < args.size(); ++i) text += "arg " + args[i] + "\n";
    if (!write_atomically(record_path, text)) return 3;

    if (hold_path == "-") return 0;
    // Bounded, so that a test that fails half-way leaves nothing running for long.
    if (!test_support::wait_until([&] { return test_support::file_exists(hold_path); }, 60))
        return 4;
    return write_atomically(record_path + ".done", "done\n") ? 0 : 3;
}

bool read_child_record(const std::string& path, ChildRecord* record) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    *record = ChildRecord{};
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits, so "arg a b" gives the argument "a b".
        const size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "pid")
            record->pid = std::atol(value.c_str());
        else if (key == "cwd")
            record->cwd = value;
        else if (key == "fd")
            record->descriptors.push_back(value);
        else if (key == "arg")
            record->args.push_back(value);
    }
    return true;
}
