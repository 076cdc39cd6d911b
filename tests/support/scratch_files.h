// Scratch files for tests: a fresh directory per test, removed with what it holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory under the temporary directory, removed with what it holds
// when the object goes.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Polls `condition` until it holds or `seconds` have passed.
bool wait_until(const std::function<bool()>& condition, int seconds = 30);

// A fresh directory under $TMPDIR (or /tmp) named after `tag`; empty on failure.
std::string make_temporary_directory(const char* tag);
void remove_tree(const std::string& path);
bool file_exists(const std::string& path);
// `stem`, this process's id, a count of the calls and `extension`: a file
// name no other test process uses, nor an earlier call in this one. A served
// section is named by its file name alone, so tests running side by side must
// never share one.
std::string unique_file_name(const std::string& stem, const std::string& extension);
// The whole content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string& path);
// Creates or empties the file at `path` and writes `bytes` into it.
void write_file(const std::string& path, const std::string& bytes);
// The lines of a text, without empty ones.
std::vector<std::string> lines_of(const std::string& text);
// Entries of /dev/shm whose name contains `text`: what a run left behind.
std::vector<std::string> shared_objects_named(const std::string& text);

}  // namespace test_support
