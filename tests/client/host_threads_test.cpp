// A host's threads and the serving run's liveness. Hosts open a clip on one
// thread (often a loader thread that ends right after), read it on others and
// close it on yet another, and another client may probe the clip while one is
// served. The run must follow the client handle for its whole life, never a
// thread of the host, and never a client that only probed. Real serving runs
// of the serve helper, through the plug-in's exported table.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/section_layout.h"
#include "plugin_fixture.h"
#include "process_support.h"
#include "tests/server/protocol_client.h"
#include "test_clip.h"

namespace {

constexpr int WIDTH = 64, HEIGHT = 32, BUFFERS = 1;

class HostThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(plugin_.table(), nullptr);
        avu_ = unique_avu_file(dir_);
    }
    // Reads `frame` and compares it with the clip's frame; false on either failure.
    bool read_whole(INPUT_HANDLE handle, int32_t frame, std::vector<uint8_t>& buffer) const {
        const std::vector<uint8_t> expected = clip_expected_slot(FORMAT_YUY2, frame, WIDTH, HEIGHT);
        buffer.assign(expected.size(), 0);
        const int bytes = plugin_.table()->func_read_video(handle, frame, buffer.data());
        return bytes == static_cast<int>(expected.size()) && buffer == expected;
    }
    BOOL close_on_another_thread(INPUT_HANDLE handle) const {
        BOOL closed = FALSE;
        std::thread([&] { closed = plugin_.table()->func_close(handle); }).join();
        return closed;
    }

    LoadedPlugin plugin_{VESK_CLI_YUY2_PATH};
    ScratchDirectory dir_;
    std::string avu_;
};

TEST_F(HostThreads, AClipOpenedOnAThreadThatEndedIsServedUntilItsClose) {
    constexpr int FRAMES = 60;
    ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = nullptr;
    std::thread([&] { handle = plugin_.open(avu_); }).join();  // the loader thread ends here
    ASSERT_NE(handle, nullptr);

    // Every frame, on another thread, each the request way (three slots).
    int whole = 0;
    std::thread([&] {
        std::vector<uint8_t> buffer;
        for (int32_t frame = 0; frame < FRAMES; ++frame) whole += read_whole(handle, frame, buffer);
    }).join();
    EXPECT_EQ(whole, FRAMES);
    EXPECT_TRUE(file_exists(avu_)) << "the run ended while its client still had the clip open";

    EXPECT_TRUE(close_on_another_thread(handle));
    EXPECT_EQ(server.finish(30), 0);
    EXPECT_FALSE(file_exists(avu_));
}

// A client that speaks only the published protocol connects while a newer
// client holds the client mutex for its own connect; the newer one is refused
// (a client is connected), lets the mutex go and leaves. The run belongs to
// the published client, which reads to the end.
TEST_F(HostThreads, APublishedClientIsServedToTheEndThoughANewerOneProbedAtItsConnect) {
    constexpr int FRAMES = 40;
    ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready());
    const std::string section = avu_.substr(avu_.rfind('/') + 1);
    char mutex_name[CLIENT_MUTEX_NAME_CAPACITY];
    ASSERT_TRUE(client_mutex_name(section.c_str(), mutex_name));
    HANDLE newer = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutex_name);
    ASSERT_NE(newer, nullptr);
    ASSERT_EQ(WaitForSingleObject(newer, 0), static_cast<DWORD>(WAIT_OBJECT_0));

    ProtocolClient published;
    ASSERT_TRUE(published.open(avu_)) << published.error();
    ASSERT_TRUE(published.connect(FORMAT_YUY2, 0));
    // The newer client: refused, it lets go.
    EXPECT_EQ(plugin_.open(avu_), nullptr);
    EXPECT_TRUE(ReleaseMutex(newer));
    CloseHandle(newer);

    std::vector<uint8_t> frame_bytes;
    for (int32_t frame = 0; frame < FRAMES; ++frame) {
        ASSERT_EQ(published.read(frame, &frame_bytes), ProtocolClient::ReadResult::ok)
            << "frame " << frame;
        EXPECT_EQ(frame_bytes, clip_expected_slot(FORMAT_YUY2, frame, WIDTH, HEIGHT));
    }
    EXPECT_TRUE(file_exists(avu_));
    EXPECT_TRUE(published.post_disconnect());
    EXPECT_EQ(server.finish(30), 0);
}

size_t lines_of(const char* path) {
    std::ifstream file(path);
    size_t count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
}

size_t open_descriptors() {
    size_t count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr) ++count;
        closedir(folder);
    }
    return count;
}

// Each clip opened here and closed on another thread: whatever the handle
// held (views, mappings, descriptors, the mutex's page) goes with the close.
TEST_F(HostThreads, ClipsClosedOnAnotherThreadLeaveNoMappingOrDescriptorBehind) {
    constexpr int CLIPS = 30, WARM_UP = 5;
    size_t maps_before = 0, descriptors_before = 0;
    for (int clip = 0; clip < CLIPS; ++clip) {
        SCOPED_TRACE("clip " + std::to_string(clip));
        if (clip == WARM_UP) {
            maps_before = lines_of("/proc/self/maps");
            descriptors_before = open_descriptors();
        }
        const std::string avu = unique_avu_file(dir_);
        ServeRun server(avu, WIDTH, HEIGHT, 4, BUFFERS);
        ASSERT_TRUE(server.ready());
        INPUT_HANDLE handle = plugin_.open(avu);
        ASSERT_NE(handle, nullptr);
        std::vector<uint8_t> buffer;
        EXPECT_TRUE(read_whole(handle, 0, buffer));
        EXPECT_TRUE(close_on_another_thread(handle));
        EXPECT_EQ(server.finish(30), 0);
    }
    // A leak of one a clip would show as 25; a few are the test's own noise.
    EXPECT_LE(lines_of("/proc/self/maps"), maps_before + 4);
    EXPECT_LE(open_descriptors(), descriptors_before);
}

// Two threads reading one handle: a wake-up whose slot the other thread's
// reads moved on is asked for again, so no read fails while the run is fine.
TEST_F(HostThreads, TwoThreadsReadingOneHandleNeverFailARead) {
    constexpr int FRAMES = 300, ROUNDS = 3;
    ServeRun server(avu_, WIDTH, HEIGHT, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = plugin_.open(avu_);
    ASSERT_NE(handle, nullptr);
    std::atomic<int> failed{0}, whole{0};
    // One thread walks forwards, the other backwards, over the same few slots.
    const auto walk = [&](bool forwards) {
        std::vector<uint8_t> buffer;
        for (int round = 0; round < ROUNDS; ++round) {
            for (int32_t i = 0; i < FRAMES; ++i) {
                const int32_t frame = forwards ? i : FRAMES - 1 - i;
                (read_whole(handle, frame, buffer) ? whole : failed)++;
            }
        }
    };
    std::thread forwards(walk, true), backwards(walk, false);
    forwards.join();
    backwards.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(whole.load(), 2 * ROUNDS * FRAMES);
    EXPECT_TRUE(plugin_.table()->func_close(handle));
    EXPECT_EQ(server.finish(30), 0);
}

}  // namespace
