#include "scratch_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace test_support {

std::string make_temporary_directory(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace test_support
