// VirtualQuery as a client uses it: the region of a view is the whole view,
// rounded up to pages, whatever lies beside it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fake_server.h"

namespace {

// The system page size, which every expected region base and size below is rounded to.
size_t page() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(VirtualQuery, AViewReportsItsWholePageRoundedSize) {
    for (const int32_t width : {64, 682, 1000}) {
        FakeServer server;
        FakeGeometry geometry;
        geometry.width = width;
        const std::string name = unique_section_name("vq");
        ASSERT_TRUE(server.start(name, geometry));
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
        ASSERT_NE(mapping, nullptr);
        auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        // The section size rounded up to whole pages: with 4096-byte pages a 5000-byte section
        // gives (5000 + 4095) / 4096 * 4096 = 8192.
        const size_t expected = (server.section_size() + page() - 1) / page() * page();
        // Offsets 0, 1 and one page plus 5 probe the first and second page; the base rounds down
        // to the probed page, so at page() + 5 the region is expected minus one page.
        for (const size_t at : {size_t{0}, size_t{1}, page() + 5}) {
            MEMORY_BASIC_INFORMATION info;
            ASSERT_EQ(VirtualQuery(view + at, &info, sizeof info), sizeof info);
            EXPECT_EQ(info.BaseAddress, view + at / page() * page());
            EXPECT_EQ(info.AllocationBase, view);
            EXPECT_EQ(info.RegionSize, expected - at / page() * page()) << width << " at " << at;
            EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
            EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));
            EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
        }
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
}

TEST(VirtualQuery, NeighbouringMappingsAreSeparateRegions) {
    // Two private anonymous mappings side by side with different protection.
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // A read-only third page splits the mapping, so the first two pages form their own read-write
    // region ending where it begins.
    ASSERT_EQ(mprotect(base + 2 * page(), page(), PROT_READ), 0);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(base, &info, sizeof info), sizeof info);
    // The region may start below base when a neighbouring mapping with the same state lies just
    // before it, so only its end is pinned exactly.
    EXPECT_GE(info.RegionSize, 2 * page());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info.BaseAddress) + info.RegionSize, base + 2 * page());
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
    ASSERT_EQ(VirtualQuery(base + 2 * page(), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
    // Freed pages read as free.
    ASSERT_EQ(munmap(base + page(), page()), 0);
    // With the middle page unmapped and both neighbours still mapped, the free region is exactly
    // that one page.
    ASSERT_EQ(VirtualQuery(base + page(), &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
    EXPECT_EQ(info.RegionSize, page());
    // The two outer pages are unmapped one at a time, since the page between them is already gone.
    munmap(base, page());
    munmap(base + 2 * page(), page());
}

TEST(VirtualQuery, AShortRecordIsRefused) {
    MEMORY_BASIC_INFORMATION info;
    const int local = 0;
    // A record one byte short makes the call return 0 and set ERROR_INVALID_PARAMETER.
    EXPECT_EQ(VirtualQuery(&local, &info, sizeof info - 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(VirtualQuery(&local, nullptr, sizeof info), 0u);
}

}  // namespace
