// A client that steps back to a frame whose slot the server is rewriting:
// the serve helper's step-back trap (serve_helper.cpp) holds the server's
// fetch of frame f until the client goes for f - slot count, so the
// read-ahead's conversion into that slot starts while the client looks at
// the slot and copies it. Every frame handed to the host must still be whole,
// and so must every frame `vesk read` maps to YUV4MPEG2 in its slot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "client/client_handle.h"
#include "host/halved_conversion.h"
#include "host/y4m_writer.h"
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

// A serving run of the helper with its step-back trap set: `notices` tells
// the frame behind the client whose slot the server is about to rewrite,
// and a byte written to `goes` lets the rewrite start.
class StepBackTrap {
  public:
    StepBackTrap() {
        const std::string notice = dir_ / "step-back";
        const std::string go = dir_ / "go";
        if (mkfifo(notice.c_str(), 0600) != 0 || mkfifo(go.c_str(), 0600) != 0) return;
        notices_ = open(notice.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Read-write, so the open does not wait for the helper's end.
        goes_ = open(go.c_str(), O_RDWR | O_CLOEXEC);
        avu_ = unique_avu_file(dir_);
        server_ = std::make_unique<ServeRun>(
            avu_, WIDTH, HEIGHT, FRAMES, BUFFERS,
            std::vector<std::string>{"--prerender", "--step-back", notice, go});
    }
    ~StepBackTrap() {
        if (notices_ >= 0) close(notices_);
        if (goes_ >= 0) close(goes_);
    }
    bool ready() const { return notices_ >= 0 && goes_ >= 0 && server_ && server_->ready(); }
    const std::string& avu() const { return avu_; }

    // Reads forward through `read` and steps back whenever the trap is set;
    // every frame, forward or stepped back to, must equal `expected` of its
    // number modulo the prerendered frames.
    void step_back_into_rewrites(const std::function<bool(int32_t, uint8_t*)>& read,
                                 const std::vector<std::vector<uint8_t>>& expected) {
        const size_t size = expected[0].size();
        std::vector<uint8_t> forward(size);
        int step_backs = 0, torn = 0, failed = 0;
        for (int frame = 0; frame < FRAMES && step_backs < STEP_BACKS; ++frame) {
            ASSERT_TRUE(read(frame, forward.data())) << "frame " << frame;
            EXPECT_EQ(std::memcmp(forward.data(), expected[frame % PRERENDERED].data(), size), 0)
                << "frame " << frame;
            int32_t behind = -1;
            if (::read(notices_, &behind, sizeof behind) != static_cast<ssize_t>(sizeof behind))
                continue;
            ASSERT_GE(behind, 0);
            ASSERT_LT(behind, FRAMES);
            FreshBuffer fresh(size);
            ASSERT_NE(fresh.data(), nullptr);
            ++step_backs;
            ASSERT_EQ(write(goes_, "g", 1), 1);
            if (!read(behind, fresh.data()))
                ++failed;
            else if (std::memcmp(fresh.data(), expected[behind % PRERENDERED].data(), size) != 0)
                ++torn;
        }
        // The trap must have been sprung for the test to mean anything.
        EXPECT_GT(step_backs, 0);
        EXPECT_EQ(torn, 0) << "torn frames in " << step_backs << " step-backs";
        EXPECT_EQ(failed, 0) << "failed reads in " << step_backs << " step-backs";
    }

  private:
    ScratchDirectory dir_;
    int notices_ = -1;
    int goes_ = -1;
    std::string avu_;
    std::unique_ptr<ServeRun> server_;
};

std::vector<std::vector<uint8_t>> expected_slots() {
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < PRERENDERED; ++i)
        expected.push_back(clip_expected_slot(FORMAT_YC48, i, WIDTH, HEIGHT));
    return expected;
}

// The plug-in copies the slot into the host's buffer.
TEST(TornFrame, AStepBackIntoASlotBeingRewrittenStillGetsTheWholeFrame) {
    LoadedPlugin plugin(VESK_CLI_YC48_PATH);
    ASSERT_NE(plugin.table(), nullptr);
    StepBackTrap trap;
    ASSERT_TRUE(trap.ready());
    const std::vector<std::vector<uint8_t>> expected = expected_slots();
    INPUT_HANDLE handle = plugin.open(trap.avu());
    ASSERT_NE(handle, nullptr);
    trap.step_back_into_rewrites(
        [&](int32_t frame, uint8_t* buffer) {
            return plugin.table()->func_read_video(handle, frame, buffer) ==
                   static_cast<int>(expected[0].size());
        },
        expected);
    EXPECT_TRUE(plugin.table()->func_close(handle));
}

// `vesk read` maps the built-in client's frames to YUV4MPEG2 where they lie,
// on two threads; a mapping that a rewrite overlapped is done again.
TEST(TornFrame, AStepBackIntoASlotBeingRewrittenIsMappedInPlaceWhole) {
    StepBackTrap trap;
    ASSERT_TRUE(trap.ready());
    ClientHandle* handle = client_open_format(trap.avu().c_str(), FORMAT_YC48);
    ASSERT_NE(handle, nullptr);
    ClipInfo info;
    info.width = WIDTH;
    info.height = HEIGHT;
    info.pitch = handle->pitch;
    info.frame_count = FRAMES;
    info.rate = CLIP_FRAME_RATE;
    info.scale = 1;
    info.frame_bytes = handle->frame_bytes;
    const Y4mWriter y4m(FORMAT_YC48, info);
    std::vector<std::vector<uint8_t>> expected;
    for (const std::vector<uint8_t>& slot : expected_slots()) {
        expected.emplace_back(y4m.frame_size());
        y4m.convert(slot.data(), expected.back().data());
    }
    HalvedConversion conversion(y4m);
    struct Use {
        HalvedConversion* conversion;
        uint8_t* out;
    };
    trap.step_back_into_rewrites(
        [&](int32_t frame, uint8_t* out) {
            Use use{&conversion, out};
            return client_use_frame(
                handle, frame,
                [](const uint8_t* slot, void* context) {
                    const auto* use = static_cast<const Use*>(context);
                    use->conversion->convert(slot, use->out);
                },
                &use);
        },
        expected);
    client_close(handle);
}

}  // namespace
