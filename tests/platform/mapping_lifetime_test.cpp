// A named mapping lives while any process holds a handle or a view, and its
// name goes with the last one, also when that holder is killed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "unique_name.h"
#include "shm_files.h"
#include "win32.h"

namespace {

using kernel_test::shm_files_containing;
using kernel_test::unique_name;
using test_support::ChildProcess;
using test_support::run_role;

HANDLE create_mapping(const std::string& name) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096,
                              name.c_str());
}

std::string open_failure() {
    return "open-failed " + std::to_string(ERROR_FILE_NOT_FOUND);
}

TEST(KernelMappingLifetime, AViewKeepsTheObjectAfterItsHandleCloses) {
    std::string name = unique_name("view-keeps");
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    strcpy(view, "still here");
    EXPECT_TRUE(CloseHandle(mapping));
    EXPECT_EQ(run_role("open-mapping", {name}), "read still here");
    EXPECT_STREQ(view + 5000, "written by the child") << "the view still shows the object";
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(run_role("open-mapping", {name}), open_failure());
    EXPECT_TRUE(shm_files_containing(name).empty());
}

TEST(KernelMappingLifetime, AHolderInAnotherProcessKeepsTheName) {
    std::string name = unique_name("other-holder");
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    ChildProcess holder;
    ASSERT_TRUE(holder.start_role("hold-mapping", {name, "open"}));
    ASSERT_EQ(holder.read_line(), "holding 0");
    EXPECT_TRUE(CloseHandle(mapping));

    // Our handle is gone; the child's keeps the object and what it wrote.
    HANDLE again = create_mapping(name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* view = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view + 100, "held by the child");
    UnmapViewOfFile(view);
    EXPECT_TRUE(CloseHandle(again));

    holder.write_line("release");
    EXPECT_EQ(holder.read_line(), "released");
    EXPECT_EQ(holder.wait_exit(), 0);
    EXPECT_TRUE(shm_files_containing(name).empty()) << "the last holder removed the name";
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The killed holder cannot remove the name itself: whoever comes next finds a
// file nobody holds and treats the name as free.
TEST(KernelMappingLifetime, TheNameGoesWhenTheLastHolderIsKilled) {
    for (bool open_first : {true, false}) {
        SCOPED_TRACE(open_first ? "open after the kill" : "create after the kill");
        std::string name = unique_name("killed");
        ChildProcess holder;
        ASSERT_TRUE(holder.start_role("hold-mapping", {name, "12288"}));
        ASSERT_EQ(holder.read_line(), "holding 0");
        ASSERT_EQ(shm_files_containing(name).size(), 1u);
        holder.kill_now();
        EXPECT_EQ(holder.wait_exit(), 128 + SIGKILL);

        if (open_first) {
            EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
            EXPECT_TRUE(shm_files_containing(name).empty());
        }
        HANDLE mapping = create_mapping(name);
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(GetLastError(), 0u) << "a new object, not the dead one's";
        auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view[100], 0) << "fresh pages";
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        EXPECT_TRUE(shm_files_containing(name).empty());
    }
}

// When nobody comes back for the name of a killed holder, the next process
// that uses a named object removes its file, as Windows frees the objects of
// a dead process; objects still held, ours included, stay.
TEST(KernelMappingLifetime, AKilledHoldersFileGoesWithTheNextProcessThatUsesTheLayer) {
    std::string name = unique_name("abandoned");
    ChildProcess holder;
    ASSERT_TRUE(holder.start_role("hold-mapping", {name, "12288"}));
    ASSERT_EQ(holder.read_line(), "holding 0");
    holder.kill_now();
    EXPECT_EQ(holder.wait_exit(), 128 + SIGKILL);
    // The file is there now, but a test process running beside this one may
    // already have swept it: only its absence after our next process counts.

    std::string kept = unique_name("kept");
    HANDLE mapping = create_mapping(kept);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(run_role("open-mapping", {unique_name("unrelated")}), open_failure());
    EXPECT_TRUE(shm_files_containing(name).empty()) << "the dead holder's file was left";
    EXPECT_EQ(shm_files_containing(kept).size(), 1u) << "a held object was removed";
    EXPECT_TRUE(CloseHandle(mapping));
}

// Creators, openers and last closers of one name racing in four processes.
TEST(KernelMappingLifetime, RacingCreatorsAndClosersAlwaysAgreeOnTheObject) {
    std::string name = unique_name("churn");
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(children.back()->start_role("churn-mapping", {name, "400"}));
    }
    for (auto& child : children) {
        EXPECT_EQ(child->read_line(60000), "ok");
        EXPECT_EQ(child->wait_exit(), 0);
    }
    EXPECT_TRUE(shm_files_containing(name).empty());
}

}  // namespace
