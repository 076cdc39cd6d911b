/*
 * Keeps a table from role names to functions, filled by CHILD_ROLE registrations during static
 * initialisation. In the child, run_child_role_if_asked looks up the role named on the command
 * line and runs it; in the test, child_role_command builds the words that start this binary in a
 * given role.
 */
#include "child_role.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "child_process.h"

namespace test_support {
namespace {

// Filled by the registrations before main runs.
std::map<std::string, ChildRoleFunction>& roles() {
    // A function-local static is built on first use, so registrations in other files' static
    // initialisers find it ready whatever order those files initialise in.
    static std::map<std::string, ChildRoleFunction> registered;
    return registered;
}

}  // namespace

ChildRoleRegistration::ChildRoleRegistration(const char* name, ChildRoleFunction run) {
    // Role names are written with dashes; identifiers cannot hold them.
    std::string dashed = name;
    for (char& c : dashed)
        if (c == '_') c = '-';
    // A later registration under the same dashed name replaces the earlier one.
    roles()[dashed] = run;
}

bool run_child_role_if_asked(int argc, char** argv, int& status) {
    // The flag must be argv[1] and the role name argv[2]; the role's arguments are argv[3]
    // onwards.
    if (argc < 3 || std::strcmp(argv[1], CHILD_ROLE_FLAG) != 0) return false;
    const auto found = roles().find(argv[2]);
    if (found == roles().end()) {
        std::fprintf(stderr, "unknown child role %s\n", argv[2]);
        status = 2;
        return true;
    }
    status = found->second(std::vector<std::string>(argv + 3, argv + argc));
    return true;
}

std::vector<std::string> child_role_command(const std::string& role,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> words = {self_executable(), CHILD_ROLE_FLAG, role};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

}  // namespace test_support
