// PrefetchVirtualMemory brings a view's pages into memory without changing a
// byte, for a view that is written and one that is only read; it refuses what
// it cannot do; GetSystemInfo's page size and processor count are the
// system's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "unique_name.h"
#include "vesk_win32_ext.h"
#include "win32.h"

namespace {

using kernel_test::unique_name;

constexpr DWORD SECTION_BYTES = 64 * 4096;

// Pages of [address, address + bytes) mapped in this process's page tables
// (bit 63 of each page's entry in /proc/self/pagemap). mincore would not do:
// it tells whether a file's page is in memory at all, and a section's pages
// are from its creation.
size_t present_pages(const void* address, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SIZE_MAX;
    std::vector<uint64_t> entries((bytes + page - 1) / page);
    const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / page * 8);
    const ssize_t got = pread(fd, entries.data(), entries.size() * 8, at);
    close(fd);
    if (got != static_cast<ssize_t>(entries.size() * 8)) return SIZE_MAX;
    size_t count = 0;
    for (uint64_t entry : entries) count += (entry >> 63) & 1;
    return count;
}

struct Section {
    explicit Section(const std::string& name) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     SECTION_BYTES, name.c_str());
        if (mapping != nullptr)
            view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    }
    ~Section() {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
    }
    HANDLE mapping = nullptr;
    uint8_t* view = nullptr;
};

// Two ranges of a fresh section, given out of order: both are present after
// the call and nothing else is; no byte changed.
TEST(MemoryPrefetch, BringsTheGivenRangesOfAViewInAndChangesNothing) {
    Section section(unique_name("prefetch"));
    ASSERT_NE(section.view, nullptr);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_EQ(present_pages(section.view, SECTION_BYTES), 0u) << "a fresh view has no page yet";
    // The second range starts inside a page and ends inside another.
    WIN32_MEMORY_RANGE_ENTRY ranges[2] = {{section.view + 40 * page + 100, 3 * page},
                                          {section.view + 4 * page, 8 * page}};
    ASSERT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 2, ranges, 0)) << GetLastError();
    EXPECT_EQ(present_pages(section.view + 4 * page, 8 * page), 8u);
    EXPECT_EQ(present_pages(section.view + 40 * page, 4 * page), 4u) << "widened to whole pages";
    EXPECT_EQ(present_pages(section.view, SECTION_BYTES), 12u) << "nothing else";
    const std::vector<uint8_t> zeros(SECTION_BYTES, 0);
    EXPECT_EQ(std::memcmp(section.view, zeros.data(), SECTION_BYTES), 0);
}

// A read-only view of a section another view wrote: its pages come in for
// reading, and it reads what was written.
TEST(MemoryPrefetch, BringsAReadOnlyViewInForReading) {
    const std::string name = unique_name("prefetch-read");
    Section writer(name);
    ASSERT_NE(writer.view, nullptr);
    for (DWORD i = 0; i < SECTION_BYTES; i += 512) writer.view[i] = static_cast<uint8_t>(i / 512);
    HANDLE reader_mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(reader_mapping, nullptr);
    auto* reader =
        static_cast<const uint8_t*>(MapViewOfFile(reader_mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(present_pages(reader, SECTION_BYTES), 0u);
    ASSERT_TRUE(vesk_prefetch_virtual_memory(
        1, std::vector<WIN32_MEMORY_RANGE_ENTRY>{{const_cast<uint8_t*>(reader), SECTION_BYTES}}
               .data()))
        << GetLastError();
    EXPECT_EQ(present_pages(reader, SECTION_BYTES), SECTION_BYTES / sysconf(_SC_PAGESIZE));
    for (DWORD i = 0; i < SECTION_BYTES; i += 512)
        ASSERT_EQ(reader[i], static_cast<uint8_t>(i / 512)) << i;
    UnmapViewOfFile(reader);
    CloseHandle(reader_mapping);
}

TEST(MemoryPrefetch, RefusesAnotherProcessFlagsAndARangeNotMapped) {
    Section section(unique_name("prefetch-refused"));
    ASSERT_NE(section.view, nullptr);
    WIN32_MEMORY_RANGE_ENTRY range = {section.view, 4096};
    struct Case {
        const char* what;
        HANDLE process;
        ULONG flags;
        PWIN32_MEMORY_RANGE_ENTRY ranges;
        DWORD error;
    };
    const Case cases[] = {
        {"another process", section.mapping, 0, &range, ERROR_INVALID_PARAMETER},
        {"flags", GetCurrentProcess(), 1, &range, ERROR_INVALID_PARAMETER},
        {"no table", GetCurrentProcess(), 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(PrefetchVirtualMemory(c.process, 1, c.ranges, c.flags)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A range that runs past the view into memory nobody mapped.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* hole = mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    munmap(static_cast<uint8_t*>(hole) + page, page);
    WIN32_MEMORY_RANGE_ENTRY past = {static_cast<uint8_t*>(hole), 2 * page};
    EXPECT_FALSE(PrefetchVirtualMemory(GetCurrentProcess(), 1, &past, 0));
    munmap(hole, page);
    EXPECT_TRUE(PrefetchVirtualMemory(GetCurrentProcess(), 0, nullptr, 0)) << "nothing to do";
}

TEST(SystemInfo, PageSizeAndTheProcessorsThisProcessMayUse) {
    SYSTEM_INFO info;
    std::memset(&info, 0xAB, sizeof info);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(CPU_COUNT(&set)));
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

}  // namespace
