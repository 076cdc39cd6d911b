// A file's bytes seen where they lie: read in place, and a file cut short
// under the mapping fails the read that meets the lost pages instead of
// ending the process, before the read (the pages asked for first) and in
// the middle of it (the fault itself).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>
#include <vector>

#include "tool/platform/mapped_file.h"

namespace {

constexpr size_t FILE_BYTES = 5 * 4096 + 123;

struct MappedClip {
    FILE* file = std::tmpfile();
    MappedFile mapped;
    MappedClip() {
        std::vector<uint8_t> bytes(FILE_BYTES);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
        if (file != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fflush(file);
        }
    }
    ~MappedClip() {
        unmap_file(mapped);
        unmap_file(mapped);  // idempotent
        if (file != nullptr) std::fclose(file);
    }
};

struct Sum {
    const uint8_t* start;
    size_t bytes;
    uint64_t total = 0;
    int fd = -1;      // cut the file to `cut_to` bytes first, when set
    off_t cut_to = 0;
};

void sum_bytes(void* context) {
    Sum& sum = *static_cast<Sum*>(context);
    if (sum.fd >= 0 && ftruncate(sum.fd, sum.cut_to) != 0) return;
    for (size_t i = 0; i < sum.bytes; ++i) sum.total += sum.start[i];
}

uint64_t expected_sum(size_t offset, size_t bytes) {
    uint64_t total = 0;
    for (size_t i = offset; i < offset + bytes; ++i) total += static_cast<uint8_t>(i * 7 + (i >> 12));
    return total;
}

TEST(MappedFile, ReadsTheFileInPlaceAcrossPages) {
    MappedClip clip;
    ASSERT_NE(clip.file, nullptr);
    ASSERT_TRUE(map_file(clip.file, clip.mapped));
    EXPECT_EQ(clip.mapped.size, FILE_BYTES);
    // Ranges that start and end inside pages, and the file's last byte.
    const std::pair<size_t, size_t> ranges[] = {{0, FILE_BYTES}, {4000, 9000}, {FILE_BYTES - 1, 1}};
    for (const auto& [offset, bytes] : ranges) {
        Sum sum{clip.mapped.bytes + offset, bytes};
        EXPECT_TRUE(read_mapped(clip.mapped, offset, bytes, sum_bytes, &sum));
        EXPECT_EQ(sum.total, expected_sum(offset, bytes)) << offset;
    }
    Sum past{clip.mapped.bytes, 2};
    EXPECT_FALSE(read_mapped(clip.mapped, FILE_BYTES - 1, 2, sum_bytes, &past));
}

TEST(MappedFile, ARangeCutOffBeforeTheReadFailsIt) {
    MappedClip clip;
    ASSERT_TRUE(map_file(clip.file, clip.mapped));
    ASSERT_EQ(ftruncate(fileno(clip.file), 4096), 0);
    Sum sum{clip.mapped.bytes + 8192, 100};
    EXPECT_FALSE(read_mapped(clip.mapped, 8192, 100, sum_bytes, &sum));
    // What is still in the file reads as before.
    Sum kept{clip.mapped.bytes, 4096};
    EXPECT_TRUE(read_mapped(clip.mapped, 0, 4096, sum_bytes, &kept));
    EXPECT_EQ(kept.total, expected_sum(0, 4096));
}

TEST(MappedFile, AFileCutShortDuringTheReadEndsTheReadNotTheProcess) {
    MappedClip clip;
    ASSERT_TRUE(map_file(clip.file, clip.mapped));
    // The pages are present when the read starts; the cut takes them away.
    Sum sum{clip.mapped.bytes, FILE_BYTES, 0, fileno(clip.file), 4096};
    EXPECT_FALSE(read_mapped(clip.mapped, 0, FILE_BYTES, sum_bytes, &sum));
    // The guard is gone with the read, and the next read works.
    Sum kept{clip.mapped.bytes, 4096};
    EXPECT_TRUE(read_mapped(clip.mapped, 0, 4096, sum_bytes, &kept));
    EXPECT_EQ(kept.total, expected_sum(0, 4096));
}

// Reads a page cut off the file outside any guarded read.
void read_a_lost_page_unguarded() {
    MappedClip clip;
    if (!map_file(clip.file, clip.mapped)) std::abort();
    Sum warm{clip.mapped.bytes, 1};
    read_mapped(clip.mapped, 0, 1, sum_bytes, &warm);  // the handler is in place
    if (ftruncate(fileno(clip.file), 0) != 0) std::abort();
    volatile uint8_t byte = clip.mapped.bytes[8192];
    static_cast<void>(byte);
    std::fprintf(stderr, "survived");
}

TEST(MappedFile, AFaultOutsideAGuardedReadStillEndsTheProcess) {
    EXPECT_DEATH(read_a_lost_page_unguarded(), "");
}

}  // namespace
