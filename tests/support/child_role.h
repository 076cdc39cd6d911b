// The child side of the multi-process tests. A test binary started as
// `BINARY --child ROLE ARG...` runs the role registered under ROLE instead of
// its tests and exits with the role's result:
//
//   CHILD_ROLE(owner) {  // args: the ARGs after the role's name
//       ...
//       return 0;
//   }
#pragma once

#include <string>
#include <vector>

namespace test_support {

constexpr char CHILD_ROLE_FLAG[] = "--child";

using ChildRoleFunction = int (*)(const std::vector<std::string>& args);

struct ChildRoleRegistration {
    ChildRoleRegistration(const char* name, ChildRoleFunction run);
};

// When argv asks for a role, runs it and returns true with its exit status in
// `status` (2 for a role nobody registered).
bool run_child_role_if_asked(int argc, char** argv, int& status);

// The words that start this binary in `role`: the binary, the flag, the role, `args`.
std::vector<std::string> child_role_command(const std::string& role,
                                            const std::vector<std::string>& args = {});

}  // namespace test_support

#define CHILD_ROLE_JOIN_(a, b) a##b
#define CHILD_ROLE(name)                                                                          \
    static int CHILD_ROLE_JOIN_(child_role_, name)(const std::vector<std::string>& args);         \
    static const ::test_support::ChildRoleRegistration CHILD_ROLE_JOIN_(child_role_entry_, name)( \
        #name, &CHILD_ROLE_JOIN_(child_role_, name));                                             \
    static int CHILD_ROLE_JOIN_(child_role_,                                                      \
                                name)([[maybe_unused]] const std::vector<std::string>& args)
