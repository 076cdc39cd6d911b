// Names a stranger cannot take away: the endpoint directory depends on the
// user id alone (processes with different XDG_RUNTIME_DIR settings meet), and
// a directory or object name that another user holds makes the export or the
// open fail with one line naming the path and its owner. The squatting cases
// need root: the test creates the squatter's files as root and runs `vesk`
// as an otherwise unused user id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"

using namespace test_support;

namespace {

bool has_setpriv() {
    return access("/usr/bin/setpriv", X_OK) == 0;
}

struct SquatCase {
    const char* label;
    bool directory;  // the endpoint directory is squatted; else the section's object name
    const char* command;
};

void PrintTo(const SquatCase& c, std::ostream* out) {
    *out << c.label;
}

const SquatCase SQUAT_CASES[] = {
    {"serve_with_the_endpoint_directory_taken", true, "serve"},
    {"serve_with_the_section_name_taken", false, "serve"},
    {"read_with_the_section_name_taken", false, "read"},
};

class SquattedName : public ::testing::TestWithParam<SquatCase> {
  protected:
    void SetUp() override {
        if (geteuid() != 0 || !has_setpriv()) GTEST_SKIP() << "needs root and setpriv";
        // A user id no one else on the machine runs as, different per process.
        uid_ = 40000 + static_cast<unsigned>(getpid()) % 20000;
        directory_ = make_temporary_directory("squat");
        ASSERT_FALSE(directory_.empty());
        ASSERT_EQ(chown(directory_.c_str(), uid_, uid_), 0);
        endpoints_ = "/tmp/vesk-" + std::to_string(uid_);
        remove_tree(endpoints_);
    }
    void TearDown() override {
        if (directory_.empty()) return;
        remove_tree(directory_);
        remove_tree(endpoints_);
        if (!object_.empty()) unlink(object_.c_str());
    }

    unsigned uid_ = 0;
    std::string directory_;
    std::string endpoints_;
    std::string object_;
};

TEST_P(SquattedName, FailsWithOneLineNamingThePathAndItsOwner) {
    const SquatCase& c = GetParam();
    const std::string name = unique_file_name("squat", ".avu");
    std::string held;
    if (c.directory) {
        ASSERT_EQ(mkdir(endpoints_.c_str(), 0700), 0);  // root's, where the user's should be
        held = endpoints_;
    } else {
        object_ = "/dev/shm/vesk-" + std::to_string(uid_) + "-n-" + name;
        FILE* squat = std::fopen(object_.c_str(), "w");
        ASSERT_NE(squat, nullptr);
        std::fclose(squat);
        held = object_;
    }
    const std::string id = std::to_string(uid_);
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
        VESK_TOOL_PATH,     c.command,       "--quiet"};
    if (std::string(c.command) == "serve") argv.insert(argv.end(), {"--frames", "5"});
    argv.push_back(directory_ + "/" + name);
    ChildProcess child;
    ASSERT_TRUE(child.start(argv, {"VESK_CONFIG_DIR=" + directory_}));
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 1) << child.error_output();
    const std::string error = child.error_output();
    EXPECT_EQ(error, std::string("vesk ") + c.command + ": " + held +
                         " belongs to root (uid 0), not to uid " + id +
                         "; another user holds the name\n");
    struct stat info {};
    EXPECT_NE(lstat((directory_ + "/" + name).c_str(), &info), 0) << "no marker is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, SquattedName, ::testing::ValuesIn(SQUAT_CASES),
                         [](const ::testing::TestParamInfo<SquatCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
