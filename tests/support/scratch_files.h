// Scratch files for tests: a fresh directory per test, removed with what it holds.
#pragma once

#include <string>

namespace test_support {

// A fresh directory under $TMPDIR (or /tmp) named after `tag`; empty on failure.
std::string make_temporary_directory(const char* tag);
void remove_tree(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace test_support
