// Named file mappings within and across processes: sharing, re-creation,
// names, rights and sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "unique_name.h"
#include "shm_files.h"
#include "win32.h"

namespace {

using kernel_test::unique_name;
using test_support::run_role;

// Three pages, 12288 bytes, the default size for the mappings in these tests.
constexpr DWORD SIZE = 3 * 4096;

// Backed by system memory, not a file, and the high size word is 0, so this helper only makes
// sizes below 4 GiB.
HANDLE create_mapping(const std::string& name, DWORD size = SIZE) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

// An offset of 0 and a length of 0 map the whole object with write access.
char* map_all(HANDLE mapping) {
    return static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
}

TEST(KernelFileMapping, WrittenInOneProcessReadInAnother) {
    std::string name = unique_name("shared");
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    char* view = map_all(mapping);
    ASSERT_NE(view, nullptr);
    // The last byte, 12287, must already be zero before anything is written.
    EXPECT_EQ(view[SIZE - 1], 0) << "pages start zeroed";
    strcpy(view, "written by the parent");

    // The open-mapping role opens the mapping by name, prints the string at offset 0 and writes
    // its own string at offset 5000.
    EXPECT_EQ(run_role("open-mapping", {name}), "read written by the parent");
    // The parent's view sees the child's write without remapping, so both processes share the same
    // pages.
    EXPECT_STREQ(view + 5000, "written by the child");
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(mapping));
}

TEST(KernelFileMapping, ExistingNameGivesTheExistingObjectInAnotherProcess) {
    std::string name = unique_name("existing");
    HANDLE mapping = create_mapping(name, 8192);
    ASSERT_NE(mapping, nullptr);
    char* view = map_all(mapping);
    ASSERT_NE(view, nullptr);
    // Offset 8000 lies past the 100 bytes that the child will ask for, so the child can read it
    // only from the existing object.
    strcpy(view + 8000, "beyond the smaller size");
    // The child asks for 100 bytes and gets the existing 8192-byte object.
    EXPECT_EQ(run_role("create-mapping", {name, "100", "8000"}),
              "created 183\nread beyond the smaller size");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST(KernelFileMapping, ExistingNameGivesTheExistingObjectInTheSameProcess) {
    std::string name = unique_name("same-process");
    HANDLE first = create_mapping(name);
    ASSERT_NE(first, nullptr);
    // A second creation under the same name returns a new handle to the same object and asks for
    // only 4096 bytes.
    HANDLE second = create_mapping(name, 4096);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(first, second);
    char* one = map_all(first);
    char* two = map_all(second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    // Offset 12272 lies past 4096, so the text is visible through the second view only if the
    // object kept its first size.
    strcpy(one + SIZE - 16, "same memory");
    EXPECT_STREQ(two + SIZE - 16, "same memory") << "existing size kept, not the smaller one";
    UnmapViewOfFile(one);
    UnmapViewOfFile(two);
    CloseHandle(first);
    CloseHandle(second);
}

TEST(KernelFileMapping, OwnerOnlyAndNamedForTheUser) {
    std::string name = unique_name("owner-only");
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, (name + ".evt").c_str());
    ASSERT_NE(event, nullptr);
    auto files = kernel_test::shm_files_containing(name);
    // The mapping and the event each back exactly one file whose name contains the object's name.
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
        // Each file name must carry the effective user id between dashes, its mode must be exactly
        // 0600, and it must be owned by that user.
        EXPECT_NE(file.find("-" + std::to_string(geteuid()) + "-"), std::string::npos) << file;
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        EXPECT_EQ(info.st_uid, geteuid()) << file;
    }
    CloseHandle(event);
    CloseHandle(mapping);
    // Closing the last handle of each object removes its file.
    EXPECT_TRUE(kernel_test::shm_files_containing(name).empty());
}

TEST(KernelFileMapping, ASizeThatCannotBeReservedFailsCleanly) {
    struct statvfs space {};
    ASSERT_EQ(statvfs("/dev/shm", &space), 0);
    // Larger than the whole file system, so certainly more than is free.
    uint64_t size = static_cast<uint64_t>(space.f_blocks) * space.f_frsize + (64u << 20);
    std::string name = unique_name("too-big");
    // The 64-bit size is split into the high and low 32-bit words that CreateFileMappingA takes.
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), name.c_str());
    EXPECT_EQ(mapping, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // A failed reservation must leave no file behind, or the next creation under this name would
    // find a stale object.
    EXPECT_TRUE(kernel_test::shm_files_containing(name).empty()) << "nothing left behind";
    // The name is free for a creation that fits.
    mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(mapping);
}

TEST(KernelFileMapping, AnyLinuxFileNameWorksAsAnObjectName) {
    // Every name starts with the same base, so one search for the base later finds any file left
    // over from any of them.
    const std::string base = unique_name("");
    // Names that contain "/", look like its escaped form, are longer than NAME_MAX or differ only
    // in their last character must each stay distinct objects.
    const std::string names[] = {
        base + "with spaces in it",
        base + "slash/inside/the/name",
        base + "slash%2Finside%2Fthe%2Fname",  // must not meet the escaped form above
        base + "back\\slash\\name",
        base + "UTF-8 表示 ü ✓",
        base + std::string(250 - base.size(), 'x'),
        base + std::string(300, 'y'),  // longer than NAME_MAX
        base + std::string(299, 'y') + "z",
        base + "..",
    };
    HANDLE mappings[std::size(names)];
    char* views[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        mappings[i] = create_mapping(names[i]);
        ASSERT_NE(mappings[i], nullptr) << names[i];
        // The last error must be 0 for each name, so no two names may fall on the same object.
        ASSERT_EQ(GetLastError(), 0u) << "a fresh object for " << names[i];
        views[i] = map_all(mappings[i]);
        ASSERT_NE(views[i], nullptr);
        snprintf(views[i], 64, "object %zu", i);
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        // The child reads "object i" from offset 0, so each name must lead back to its own object.
        EXPECT_EQ(run_role("open-mapping", {names[i]}), "read object " + std::to_string(i))
            << names[i];
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        UnmapViewOfFile(views[i]);
        CloseHandle(mappings[i]);
    }
    EXPECT_TRUE(kernel_test::shm_files_containing(base).empty());
}

TEST(KernelFileMapping, MappingsAndEventsShareOneNamespace) {
    std::string name = unique_name("clash");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // Creating a mapping under an event's name fails with ERROR_INVALID_HANDLE, and opening it as
    // a mapping fails the same way.
    EXPECT_EQ(create_mapping(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);

    // Once the event is closed its name is free, so the mapping under that name is new.
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the event's name went with it";
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mapping);
}

TEST(KernelFileMapping, ViewRightsFollowTheHandle) {
    std::string name = unique_name("rights");
    HANDLE mapping = create_mapping(name);
    ASSERT_NE(mapping, nullptr);
    HANDLE reader = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(reader, nullptr);
    // The object is PAGE_READWRITE, but a handle opened with FILE_MAP_READ cannot map a writable
    // view; the call fails with ERROR_ACCESS_DENIED.
    EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    void* view = MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(reader);
    CloseHandle(mapping);
}

TEST(KernelFileMapping, UnmapTakesExactlyTheReturnedBase) {
    // An unnamed mapping: only the view's base address matters here.
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SIZE, nullptr);
    ASSERT_NE(mapping, nullptr);
    char* view = map_all(mapping);
    ASSERT_NE(view, nullptr);
    // An address inside the view is not its base, so it is refused and the view stays mapped; that
    // is why the next call succeeds.
    EXPECT_FALSE(UnmapViewOfFile(view + 4096));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view)) << "already unmapped";
    CloseHandle(mapping);
}

TEST(KernelFileMapping, OpeningAMissingNameFails) {
    // With no object under the name, opening it fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, unique_name("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
