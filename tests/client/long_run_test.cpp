// A long-lived host opens and closes serving run after serving run, as an
// editor does for days: nothing it holds grows with the runs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "plugin_fixture.h"

namespace {

// Counts the entries of /proc/self/fd, skipping . and ..; it returns -1 when the listing cannot be
// opened. The directory stream itself holds a descriptor while it counts.
int open_descriptor_count() {
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    while (dirent* entry = readdir(listing))
        if (entry->d_name[0] != '.') ++count;
    closedir(listing);
    return count;
}

TEST(LongRun, AThousandRunsOpenedReadAndClosedLeaveTheDescriptorCountFlat) {
    constexpr int RUNS = 1000, SETTLED = 10;
    LoadedPlugin plugin(VESK_CLI_YUY2_PATH);
    ASSERT_NE(plugin.table(), nullptr);
    const FakeGeometry geometry;
    // One YUY2 frame takes 2 bytes per pixel, times width and height.
    std::vector<uint8_t> buffer(static_cast<size_t>(geometry.width) * 2 * geometry.height);
    int settled = 0;
    for (int run = 0; run < RUNS; ++run) {
        FakeServer server;
        const std::string name = unique_section_name("long-run");
        ASSERT_TRUE(server.start(name, geometry)) << run;
        // The directory part does not exist on disk; the open still reaches the server through the
        // name alone.
        INPUT_HANDLE handle = plugin.open("/no/such/dir/" + name);
        ASSERT_NE(handle, nullptr) << run;
        EXPECT_GT(
            plugin.table()->func_read_video(handle, run % geometry.frame_count, buffer.data()), 0)
            << run;
        EXPECT_TRUE(plugin.table()->func_close(handle));
        server.stop();
        // The baseline is taken after 11 runs (0 to 10). The slack of 4 allows for noise, while a
        // leak of one descriptor per run would add about 989.
        if (run == SETTLED) settled = open_descriptor_count();
    }
    EXPECT_LE(open_descriptor_count(), settled + 4) << "descriptors left behind by ended runs";
}

}  // namespace
