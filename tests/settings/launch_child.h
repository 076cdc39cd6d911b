// The test binary doubles as the program the launcher starts: run in the
// child role "launch" (launcher_tests --child launch RECORD HOLD [ARG...]),
// it writes RECORD (its process id, working directory, open descriptors and
// the ARGs it received, one item a line), then, unless HOLD is "-", waits
// until the file HOLD exists and writes RECORD.done before it exits.
#pragma once

#include <string>
#include <vector>

// What a child wrote.
struct ChildRecord {
    long pid = 0;
    std::string cwd;
    std::vector<std::string> descriptors;  // targets of the child's open descriptors
    std::vector<std::string> args;
};

bool read_child_record(const std::string& path, ChildRecord* record);
