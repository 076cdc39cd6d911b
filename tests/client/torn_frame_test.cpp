// A client that steps back to a frame whose slot the server is rewriting:
// the serve helper's step-back trap (serve_helper.cpp) holds the server's
// fetch of frame f until the client goes for f - slot count, so the
// read-ahead's conversion into that slot starts while the client looks at
// the slot and copies it. Every frame handed to the host must still be whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "plugin_fixture.h"
#include "process_support.h"
#include "test_clip.h"

namespace {

// YC48 slots are the largest, so a copy lasts longest; three slots make the
// read-ahead rewrite the slot of the frame two steps behind the client.
constexpr int WIDTH = 1280, HEIGHT = 720, FRAMES = 1200, BUFFERS = 3;
// The helper's --prerender hands out frame k as the (k mod 4)th of four frames.
constexpr int PRERENDERED = 4;
constexpr int STEP_BACKS = 40;

// A buffer of fresh pages, as a host's new frame buffer is: the first touch of
// each page makes the copy slower than the server's conversion into its
// already-touched slot, so a rewrite overtakes the copy.
class FreshBuffer {
  public:
    explicit FreshBuffer(size_t bytes) : bytes_(bytes) {
        void* pages =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
    }
    ~FreshBuffer() {
        if (data_ != nullptr) munmap(data_, bytes_);
    }
    uint8_t* data() const { return data_; }

  private:
    size_t bytes_;
    uint8_t* data_;
};

TEST(TornFrame, AStepBackIntoASlotBeingRewrittenStillGetsTheWholeFrame) {
    LoadedPlugin plugin(VESK_CLI_YC48_PATH);
    ASSERT_NE(plugin.table(), nullptr);
    ScratchDirectory dir;
    const std::string notice = dir / "step-back";
    ASSERT_EQ(mkfifo(notice.c_str(), 0600), 0);
    const int notices = open(notice.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(notices, 0);
    const std::string go = dir / "go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    // Read-write, so the open does not wait for the helper's end.
    const int goes = open(go.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(goes, 0);

    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < PRERENDERED; ++i)
        expected.push_back(clip_expected_slot(FORMAT_YC48, i, WIDTH, HEIGHT));
    const size_t size = expected[0].size();

    const std::string avu = unique_avu_file(dir);
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, BUFFERS,
                    {"--prerender", "--step-back", notice, go});
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = plugin.open(avu);
    ASSERT_NE(handle, nullptr);
    auto read = [&](int frame, uint8_t* buffer) {
        return plugin.table()->func_read_video(handle, frame, buffer);
    };

    std::vector<uint8_t> forward(size);
    int step_backs = 0, torn = 0, failed = 0;
    for (int frame = 0; frame < FRAMES && step_backs < STEP_BACKS; ++frame) {
        ASSERT_EQ(read(frame, forward.data()), static_cast<int>(size)) << "frame " << frame;
        EXPECT_EQ(std::memcmp(forward.data(), expected[frame % PRERENDERED].data(), size), 0)
            << "frame " << frame;
        int32_t behind = -1;
        if (::read(notices, &behind, sizeof behind) != static_cast<ssize_t>(sizeof behind))
            continue;
        ASSERT_GE(behind, 0);
        ASSERT_LT(behind, FRAMES);
        FreshBuffer fresh(size);
        ASSERT_NE(fresh.data(), nullptr);
        ++step_backs;
        ASSERT_EQ(write(goes, "g", 1), 1);
        if (read(behind, fresh.data()) != static_cast<int>(size))
            ++failed;
        else if (std::memcmp(fresh.data(), expected[behind % PRERENDERED].data(), size) != 0)
            ++torn;
    }
    EXPECT_TRUE(plugin.table()->func_close(handle));
    close(notices);
    close(goes);
    // The trap must have been sprung for the test to mean anything.
    EXPECT_GT(step_backs, 0);
    EXPECT_EQ(torn, 0) << "torn frames in " << step_backs << " step-backs";
    EXPECT_EQ(failed, 0) << "failed reads in " << step_backs << " step-backs";
}

}  // namespace
