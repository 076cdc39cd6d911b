/*
 * Filesystem helpers for tests. ScratchDirectory makes a unique directory with mkdtemp when built
 * and deletes the whole tree when destroyed. The free functions name, read, write, split and list
 * files around it. File names stay distinct across processes through the pid, and across calls and
 * threads in one process through an atomic counter.
 */
#include "scratch_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

ScratchDirectory::ScratchDirectory() : path_(make_temporary_directory("test")) {}

ScratchDirectory::~ScratchDirectory() {
    // An empty path means mkdtemp failed, so there is nothing to remove.
    if (!path_.empty()) remove_tree(path_);
}

bool wait_until(const std::function<bool()>& condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        // The deadline is checked only after a failed poll, so a condition that holds at the last
        // look still returns true.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string make_temporary_directory(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; tag "test" gives /tmp/vesk-test-XXXXXX.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-" + tag + "-XXXXXX";
    // mkdtemp rewrites the six X's in place, hence the mutable buffer; the edited pattern is the
    // new directory's path.
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    // The error_code overload reports failures instead of throwing, so the destructor can call it.
    std::filesystem::remove_all(path, ignored);
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string unique_file_name(const std::string& stem, const std::string& extension) {
    static std::atomic<int> count{0};
    // In process 1234 the first call with "clip" and ".avu" gives clip-1234-1.avu and the next
    // gives clip-1234-2.avu.
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++count) + extension;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Empty pieces are dropped: "a\n\nb\n" yields "a" and "b", and a '\r' before a newline
        // stays in its line.
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> shared_objects_named(const std::string& text) {
    std::vector<std::string> found;
    // When /dev/shm cannot be opened the list is simply empty.
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name).find(text) != std::string::npos)
                found.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return found;
}

}  // namespace test_support
