// What a command of the tool throws ends it with one line and exit status 1;
// a command that returns keeps its own status and says nothing more.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tool/platform/exception_report.h"

namespace {

// A namespace-scope object, so the capture-less lambda below can throw it, and the expected text
// is built from its own what() string, whatever the library makes of it.
const std::system_error NO_THREAD(std::make_error_code(std::errc::resource_unavailable_try_again),
                                  "cannot start a thread");

// Rewinds first, since the writes under test leave the position at their end, then reads 256-byte
// blocks until fread returns 0.
std::string contents(FILE* file) {
    std::string text;
    std::rewind(file);
    char block[256];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    return text;
}

TEST(ExceptionReport, AThrownCommandEndsWithOneLineAndStatusOne) {
    struct ReportCase {
        const char* label;
        Command command;
        int status;
        std::string text;
    };
    // The "returns" case is given argc 2, so its status is 2 + 1 = 3, with no text.
    const ReportCase cases[] = {
        {"returns", [](int argc, char**) { return argc + 1; }, 3, ""},
        {"out of memory", [](int, char**) -> int { throw std::bad_alloc(); }, 1,
         "vesk: out of memory\n"},
        {"system error", [](int, char**) -> int { throw NO_THREAD; }, 1,
         std::string("vesk: ") + NO_THREAD.what() + "\n"},
        {"other standard exception",
         [](int, char**) -> int { throw std::runtime_error("the clip has no frames"); }, 1,
         "vesk: the clip has no frames\n"},
        {"not a standard exception", [](int, char**) -> int { throw 7; }, 1,
         "vesk: the command failed with an unknown exception\n"},
    };
    // Ends in nullptr like a real main's argv; only the first two entries are counted.
    std::vector<char*> argv = {const_cast<char*>("vesk"), const_cast<char*>("read"), nullptr};
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh file for each case, so each text is checked alone.
        FILE* errors = std::tmpfile();
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(run_reporting_exceptions(c.command, 2, argv.data(), errors), c.status);
        EXPECT_EQ(contents(errors), c.text);
        std::fclose(errors);
    }
}

}  // namespace
