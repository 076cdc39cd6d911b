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

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "client/client_handle.h"
#include "tool/output/halved_conversion.h"
#include "tool/output/y4m_writer.h"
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

// ---- A slot rewritten with another frame and then with the same one -------
//
// 18 YUY2 slots (6 buffers), a read-ahead span of 12. The client reads 0 (the
// first sweep converts 0..11), then 7 from its slot: the sweep from 7 goes on
// to 18, which lands in slot 0. While the host fetches 18 (an editor's frame
// takes its time) the client reads 0 from its slot (position 0), and reads it
// again, slowly: meanwhile the sweep from 7 writes 18 into slot 0 and the
// sweep from 0 writes 0 back. The frame
// cell shows 0 before and after that read; only the slot's write counter
// tells that the bytes in between were frame 18's.

constexpr int ABA_WIDTH = 256, ABA_HEIGHT = 64, ABA_FRAMES = 100, ABA_BUFFERS = 6;
constexpr int ABA_SLOTS = 18, ABA_SPAN = 12;
constexpr int32_t ABA_HELD = ABA_SLOTS;  // the frame whose fetch is held: it lands in slot 0

using Clock = std::chrono::steady_clock;

// Polls `holds` for at most 20 s.
bool eventually(const std::function<bool()>& holds) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (!holds()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int32_t cell(const ClientHandle* handle, int slot) {
    return __atomic_load_n(&handle->frame_cells[slot], __ATOMIC_ACQUIRE);
}

// The next frame number the helper says it holds, or -1 after 20 s.
int32_t next_hold(int notices) {
    int32_t held = -1;
    if (!eventually([&] { return ::read(notices, &held, sizeof held) == sizeof held; })) return -1;
    return held;
}

// The slow read: its first run copies a third of the slot, lets the held
// fetch of 18 go, copies the next third while the helper holds the fetch of 0
// that follows (frame 18 lies in slot 0 then), lets it go, and copies the
// last third once frame 0 is back. Later runs copy at once.
struct SlowRead {
    const ClientHandle* handle;
    int notices;  // the helper's NOTICE and GO pipes
    int go;
    uint8_t* out;
    size_t bytes;
    int runs = 0;
    bool choreographed = true;  // every step of the first run came in time
};

void read_slowly(const uint8_t* slot, void* context) {
    auto* read = static_cast<SlowRead*>(context);
    if (read->runs++ > 0) {
        std::memcpy(read->out, slot, read->bytes);
        return;
    }
    const size_t third = read->bytes / 3;
    std::memcpy(read->out, slot, third);
    read->choreographed &= write(read->go, "g", 1) == 1;
    read->choreographed &= next_hold(read->notices) == 0 && cell(read->handle, 0) == ABA_HELD;
    std::memcpy(read->out + third, slot + third, third);
    read->choreographed &= write(read->go, "g", 1) == 1;
    read->choreographed &= eventually([&] { return cell(read->handle, 0) == 0; });
    std::memcpy(read->out + 2 * third, slot + 2 * third, read->bytes - 2 * third);
}

TEST(TornFrame, ASlotRewrittenWithAnotherFrameAndBackDuringAReadIsReadAgain) {
    ScratchDirectory dir;
    const std::string notice_path = dir / "held", go_path = dir / "go";
    ASSERT_EQ(mkfifo(notice_path.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go_path.c_str(), 0600), 0);
    const int notices = open(notice_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int go = open(go_path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(notices, 0);
    ASSERT_GE(go, 0);
    const std::string avu = unique_avu_file(dir);
    ServeRun server(avu, ABA_WIDTH, ABA_HEIGHT, ABA_FRAMES, ABA_BUFFERS,
                    {"--hold", std::to_string(ABA_HELD) + ",0", notice_path, go_path});
    ASSERT_TRUE(server.ready());
    ClientHandle* handle = client_open_format(avu.c_str(), FORMAT_YUY2);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(reinterpret_cast<const SectionHeader*>(handle->view)->slot_count, ABA_SLOTS);
    ASSERT_NE(handle->write_counters, nullptr) << "the server publishes its write counters";

    const std::vector<uint8_t> frame0 = clip_expected_slot(FORMAT_YUY2, 0, ABA_WIDTH, ABA_HEIGHT);
    const std::vector<uint8_t> frame18 =
        clip_expected_slot(FORMAT_YUY2, ABA_HELD, ABA_WIDTH, ABA_HEIGHT);
    ASSERT_NE(frame0, frame18);
    std::vector<uint8_t> out(frame0.size());

    ASSERT_TRUE(client_read_frame(handle, 0, out.data(), out.size()));
    ASSERT_TRUE(eventually([&] {
        for (int f = 0; f < ABA_SPAN; ++f)
            if (cell(handle, f) != f) return false;
        return true;
    })) << "the first sweep converts frames 0 to 11";
    ASSERT_EQ(cell(handle, 7), 7);
    ASSERT_TRUE(client_read_frame(handle, 7, out.data(), out.size()));
    ASSERT_EQ(next_hold(notices), ABA_HELD);
    ASSERT_EQ(cell(handle, 0), 0) << "the held fetch has not touched slot 0 yet";
    ASSERT_TRUE(client_read_frame(handle, 0, out.data(), out.size()));
    EXPECT_EQ(out, frame0);

    std::fill(out.begin(), out.end(), 0);
    SlowRead slow{handle, notices, go, out.data(), out.size()};
    EXPECT_TRUE(client_use_frame(handle, 0, read_slowly, &slow));
    EXPECT_TRUE(slow.choreographed) << "slot 0 took frame 18 and then frame 0 during the read";
    EXPECT_EQ(out, frame0) << "the read returned a frame mixed from frames 0 and 18";
    EXPECT_GE(slow.runs, 2);
    client_close(handle);
    close(notices);
    close(go);
}

}  // namespace
