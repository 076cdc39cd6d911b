// The section name a client derives from a path is the one the server
// creates: the file-name part by the shell's rule, stepping over double-byte
// characters, so a trail byte never counts as a separator.
#include <gtest/gtest.h>

#include "client/client_handle.h"
#include "convert/conversion_plan.h"
#include "fake_server.h"
#include "vesk_win32_ext.h"

namespace {

// 表 and ソ in code page 932: trail byte 0x5C, the backslash's code.
#define HYO "\x95\x5C"
#define SO "\x83\x5C"

struct NameCase {
    const char* path;
    const char* name;
};

class CodePage932 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vesk_set_ansi_code_page(932)); }
    void TearDown() override { vesk_set_ansi_code_page(65001); }
};

TEST(SectionName, OrdinaryPaths) {
    const NameCase cases[] = {
        {"/tmp/dir/out.avu", "out.avu"}, {"out.avu", "out.avu"},        {"/out.avu", "out.avu"},
        {"dir/sub/a b.avu", "a b.avu"},  {"/tmp/dir.x/noext", "noext"},
    };
    for (const NameCase& c : cases) EXPECT_STREQ(section_name_of(c.path), c.name) << c.path;
}

TEST_F(CodePage932, DoubleByteCharactersAreSteppedOver) {
    const NameCase cases[] = {
        {"/tmp/" HYO "/out.avu", "out.avu"},
        {"/tmp/dir/" HYO ".avu", HYO ".avu"},
        {"/tmp/dir/x" HYO SO ".avu", "x" HYO SO ".avu"},
        {HYO "\\" SO ".avu", HYO "\\" SO ".avu"},
    };
    for (const NameCase& c : cases) EXPECT_STREQ(section_name_of(c.path), c.name) << c.path;
}

// Server and client meet: the section made under the server's rule for a path
// with double-byte names in both parts is found from that path.
TEST_F(CodePage932, TheClientFindsTheSectionTheServerNamed) {
    const std::string stem = unique_section_name("dbcs");
    for (const std::string& path : {"/tmp/" HYO "dir/" HYO + stem, "/tmp/" SO "/" + stem + SO}) {
        FakeServer server;
        ASSERT_TRUE(server.start(PathFindFileNameA(path.c_str()), FakeGeometry{}));
        ClientHandle* handle = client_open_format(path.c_str(), FORMAT_YUY2);
        EXPECT_NE(handle, nullptr) << path;
        client_close(handle);
    }
}

}  // namespace
