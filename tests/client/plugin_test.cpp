// The plug-ins against a scripted server in the test process: what each
// table function answers and which messages reach the server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "convert/conversion_plan.h"
#include "fake_server.h"
#include "plugin_fixture.h"

namespace {

// Describes one plug-in build: its library path, the pixel format it connects with, and the values
// its table and BITMAPINFOHEADER must show.
struct Variant {
    const char* path;
    int32_t format;
    WORD bit_count;
    DWORD fourcc;
    const char* name;
    const char* information;
    int32_t unit;  // slot bytes per pixel
};

// Both builds share every test body. Their unit differs, 2 bytes per pixel for YUY2 and 6 for
// YC48, which sets the expected biSizeImage.
const Variant VARIANTS[] = {
    {VESK_CLI_YUY2_PATH, FORMAT_YUY2, 16, FOURCC_YUY2, "vesk_srv client (YUY2)",
     "vesk_srv client (YUY2) version 0.5 By Orrin", 2},
    {VESK_CLI_YC48_PATH, FORMAT_YC48, 48, FOURCC_YC48, "vesk_srv client (YC48)",
     "vesk_srv client (YC48) version 0.5 By Orrin", 6},
};

// Each test gets a fresh plug-in load and a fake server started under a unique section name.
// Handles from open_tracked are closed in TearDown.
class PluginTest : public ::testing::TestWithParam<Variant> {
  protected:
    void SetUp() override {
        plugin_ = std::make_unique<LoadedPlugin>(GetParam().path);
        ASSERT_NE(plugin_->table(), nullptr) << GetParam().path;
        table_ = plugin_->table();
        name_ = unique_section_name("plugin");
        path_ = "/no/such/dir/" + name_;
        ASSERT_TRUE(server_.start(name_, geometry_));
    }
    void TearDown() override {
        // Tracked handles are closed before stop(), so each client disconnects while the server
        // still answers.
        for (INPUT_HANDLE handle : open_) table_->func_close(handle);
        server_.stop();
    }
    INPUT_HANDLE open_tracked(const std::string& path) {
        INPUT_HANDLE handle = plugin_->open(path);
        if (handle != nullptr) open_.push_back(handle);
        return handle;
    }
    // Compares each byte with the fake server's fill pattern for that frame. ASSERT leaves the
    // helper at the first wrong byte instead of reporting every byte.
    void expect_frame(const std::vector<uint8_t>& buffer, int32_t frame) {
        for (uint32_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], FakeServer::pattern(frame, i))
                << "frame " << frame << " byte " << i;
    }

    FakeGeometry geometry_;
    FakeServer server_;
    std::unique_ptr<LoadedPlugin> plugin_;
    INPUT_PLUGIN_TABLE* table_ = nullptr;
    std::string name_, path_;
    std::vector<INPUT_HANDLE> open_;
};

TEST_P(PluginTest, TableCarriesTheVariantAndTheHostSlots) {
    const Variant& variant = GetParam();
    EXPECT_EQ(table_->flag, INPUT_PLUGIN_FLAG_VIDEO);
    EXPECT_STREQ(table_->name, variant.name);
    EXPECT_STREQ(table_->information, variant.information);
    // Name, zero, pattern, zero, and the zero that ends the list: 23 bytes.
    EXPECT_EQ(std::memcmp(table_->filefilter, "AVUFile (*.avu)\0*.avu\0", 23), 0);
    // Of the function slots, only open and read_audio are checked to be present; these four must
    // stay null.
    EXPECT_EQ(table_->func_init, nullptr);
    EXPECT_EQ(table_->func_exit, nullptr);
    EXPECT_EQ(table_->func_is_keyframe, nullptr);
    EXPECT_EQ(table_->func_config, nullptr);
    EXPECT_NE(table_->func_open, nullptr);
    EXPECT_NE(table_->func_read_audio, nullptr);
}

TEST_P(PluginTest, OpenConnectsOnceAndInfoDescribesTheClip) {
    const Variant& variant = GetParam();
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(server_.connects.load(), 1);
    EXPECT_EQ(server_.header()->format, variant.format);

    INPUT_INFO info;
    // Filling the record with 0xAB first makes any field that func_info_get leaves unwritten show
    // up as a mismatch, not as a lucky zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(table_->func_info_get(handle, &info));
    EXPECT_EQ(info.flag, INPUT_INFO_FLAG_VIDEO);
    EXPECT_EQ(info.rate, geometry_.rate);
    EXPECT_EQ(info.scale, geometry_.scale);
    EXPECT_EQ(info.n, geometry_.frame_count);
    // The value 40 is sizeof(BITMAPINFOHEADER), which biSize repeats below.
    EXPECT_EQ(info.format_size, 40);
    EXPECT_EQ(info.handler, variant.fourcc);
    EXPECT_EQ(info.audio_n, 0);
    EXPECT_EQ(info.audio_format, nullptr);
    EXPECT_EQ(info.audio_format_size, 0);
    ASSERT_NE(info.format, nullptr);
    const BITMAPINFOHEADER& bitmap = *info.format;
    EXPECT_EQ(bitmap.biSize, 40u);
    EXPECT_EQ(bitmap.biWidth, geometry_.width);
    EXPECT_EQ(bitmap.biHeight, geometry_.height);
    EXPECT_EQ(bitmap.biPlanes, 1);
    EXPECT_EQ(bitmap.biBitCount, variant.bit_count);
    EXPECT_EQ(bitmap.biCompression, variant.fourcc);
    // For width w and height h, this is w*2*h for YUY2 and w*6*h for YC48.
    EXPECT_EQ(bitmap.biSizeImage,
              static_cast<DWORD>(geometry_.width * variant.unit * geometry_.height));
    EXPECT_EQ(bitmap.biXPelsPerMeter, 0);
    EXPECT_EQ(bitmap.biClrUsed, 0u);
}

TEST_P(PluginTest, ReadDeliversBiSizeImageBytesAndTheSecondReadTakesTheFastPath) {
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    INPUT_INFO info;
    ASSERT_TRUE(table_->func_info_get(handle, &info));
    const DWORD size = info.format->biSizeImage;
    // The 64 spare bytes of 0xEE past biSizeImage reveal any write beyond the frame.
    std::vector<uint8_t> buffer(size + 64, 0xEE);

    EXPECT_EQ(table_->func_read_video(handle, 5, buffer.data()), static_cast<int>(size));
    EXPECT_EQ(buffer[size], 0xEE) << "wrote past biSizeImage";
    buffer.resize(size);
    expect_frame(buffer, 5);
    ASSERT_TRUE(server_.sync());
    // The first read of frame 5 sends one request and no position message.
    EXPECT_EQ(server_.requests.load(), 1);
    EXPECT_EQ(server_.positions.load(), 0);

    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(table_->func_read_video(handle, 5, buffer.data()), static_cast<int>(size));
    expect_frame(buffer, 5);
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.requests.load(), 1) << "the second read must not request";
    // The repeat read finds frame 5 still in its slot, so requests stay at 1 and one position
    // message is counted instead.
    EXPECT_EQ(server_.positions.load(), 1);
}

TEST_P(PluginTest, FramesOutsideTheClipReturnZeroWithoutAMessage) {
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    // Six bytes per pixel is the larger unit, so this buffer fits a frame of either build.
    std::vector<uint8_t> buffer(static_cast<size_t>(geometry_.width) * 6 * geometry_.height);
    // frame_count is one past the last frame, and -1, a far index and INT32_MIN cover negative and
    // large values. Each returns 0, and no message reaches the server.
    for (int frame : {geometry_.frame_count, -1, geometry_.frame_count + 1000, INT32_MIN})
        EXPECT_EQ(table_->func_read_video(handle, frame, buffer.data()), 0) << frame;
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.requests.load(), 0);
    EXPECT_EQ(server_.positions.load(), 0);
    // The last frame is inside.
    EXPECT_GT(table_->func_read_video(handle, geometry_.frame_count - 1, buffer.data()), 0);
}

TEST_P(PluginTest, SecondOpenOfTheSameFileFailsWithoutConnecting) {
    ASSERT_NE(open_tracked(path_), nullptr);
    // Another directory with the same name is the same section, so the second open is refused
    // before it connects, and connects stays at 1.
    EXPECT_EQ(open_tracked("/another/dir/" + name_), nullptr);
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.connects.load(), 1);
}

TEST_P(PluginTest, CloseDisconnectsOnce) {
    // This handle is not tracked, because the test closes it itself and TearDown would close it a
    // second time.
    INPUT_HANDLE handle = plugin_->open(path_);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(table_->func_close(handle));
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.disconnects.load(), 1);
}

TEST_P(PluginTest, ReadAudioReturnsZeroAndTouchesNothing) {
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    uint8_t buffer[64];
    std::memset(buffer, 0x5A, sizeof buffer);
    // The client has no audio: read_audio returns 0 and the 0x5A bytes stay untouched.
    EXPECT_EQ(table_->func_read_audio(handle, 0, 16, buffer), 0);
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 0x5A);
}

TEST_P(PluginTest, RefusedConnectFailsTheOpenAndLeavesNoState) {
    // A connect handler that returns 0 refuses the format. The open fails after exactly one
    // connect and sends no disconnect.
    server_.on_connect = [](FakeServer&, int32_t, int32_t) -> LRESULT { return 0; };
    EXPECT_EQ(open_tracked(path_), nullptr);
    EXPECT_EQ(server_.connects.load(), 1);
    EXPECT_EQ(server_.disconnects.load(), 0);
    // Nothing of the failed open holds the server: the default script accepts now.
    server_.on_connect = [](FakeServer& server, int32_t format, int32_t) {
        return server.carve(format);
    };
    EXPECT_NE(open_tracked(path_), nullptr);
}

TEST_P(PluginTest, OpenFailsWithoutConnectingOnAWrongVersionOrATakenServer) {
    // A wrong version (3) and then a header whose format is already set (RGB24) both fail the open
    // before any connect message.
    server_.header()->version = 3;
    EXPECT_EQ(open_tracked(path_), nullptr);
    server_.header()->version = SECTION_VERSION;
    server_.header()->format = FORMAT_RGB24;
    EXPECT_EQ(open_tracked(path_), nullptr);
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.connects.load(), 0);
}

TEST_P(PluginTest, OpenFailsForAMissingSectionOrNullPath) {
    EXPECT_EQ(open_tracked("/tmp/" + unique_section_name("absent")), nullptr);
    // A null path is answered with a null handle.
    EXPECT_EQ(table_->func_open(nullptr), nullptr);
}

TEST_P(PluginTest, ReadsFailAtOnceAfterTheServerEnded) {
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> buffer(static_cast<size_t>(geometry_.width) * 6 * geometry_.height);
    ASSERT_GT(table_->func_read_video(handle, 3, buffer.data()), 0);
    ASSERT_TRUE(server_.sync());
    const int requests = server_.requests.load();
    // The client reads the cleared format as the run ending. Even frame 3, still in its slot,
    // returns 0, and no request or position message is sent.
    server_.header()->format = 0;  // the first step of the server's teardown
    EXPECT_EQ(table_->func_read_video(handle, 3, buffer.data()), 0) << "a frame still in its slot";
    EXPECT_EQ(table_->func_read_video(handle, 4, buffer.data()), 0);
    ASSERT_TRUE(server_.sync());
    EXPECT_EQ(server_.requests.load(), requests);
    EXPECT_EQ(server_.positions.load(), 0);
}

// A wake-up whose slot does not hold the frame (another thread's request
// took the slot, or a signal left from an earlier request) is no failure: the
// frame is asked for again, and the read has it.
TEST_P(PluginTest, AWakeUpForAnotherFrameAsksAgain) {
    INPUT_HANDLE handle = open_tracked(path_);
    ASSERT_NE(handle, nullptr);
    // The first request is answered without the frame, the next with it.
    server_.on_request = [](FakeServer& server, int32_t frame) {
        // The first request only signals the event without filling the slot, so the client's
        // wake-up finds no frame 7 and it must ask again. From the second request on, the slot
        // gets frame 7's pattern.
        if (server.requests.load() > 1) server.fill_slot(frame);
        SetEvent(server.event());
    };
    std::vector<uint8_t> buffer(static_cast<size_t>(geometry_.width) * 6 * geometry_.height);
    const int bytes = table_->func_read_video(handle, 7, buffer.data());
    ASSERT_GT(bytes, 0);
    // Exactly two requests are counted: one answered empty, then one filled.
    EXPECT_EQ(server_.requests.load(), 2);
    for (int i = 0; i < bytes; ++i)
        ASSERT_EQ(buffer[i], FakeServer::pattern(7, static_cast<uint32_t>(i))) << "byte " << i;
}

// The name generator gives the two instantiations readable suffixes, YUY2 and YC48.
INSTANTIATE_TEST_SUITE_P(BothVariants, PluginTest, ::testing::ValuesIn(VARIANTS),
                         [](const auto& info) {
                             return info.param.format == FORMAT_YUY2 ? "YUY2" : "YC48";
                         });

// One record for the whole process: the second handle's info rewrites what
// the first handle's INPUT_INFO points at.
TEST(SharedImageFormat, FollowsTheLastInfoGet) {
    LoadedPlugin plugin(VESK_CLI_YUY2_PATH);
    ASSERT_NE(plugin.table(), nullptr);
    FakeServer first, second;
    FakeGeometry small, large;
    large.width = 96;
    large.height = 24;
    const std::string first_name = unique_section_name("shared_a");
    const std::string second_name = unique_section_name("shared_b");
    ASSERT_TRUE(first.start(first_name, small));
    ASSERT_TRUE(second.start(second_name, large));
    INPUT_HANDLE a = plugin.open("/x/" + first_name);
    INPUT_HANDLE b = plugin.open("/x/" + second_name);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    INPUT_INFO info_a, info_b;
    ASSERT_TRUE(plugin.table()->func_info_get(a, &info_a));
    EXPECT_EQ(info_a.format->biWidth, small.width);
    ASSERT_TRUE(plugin.table()->func_info_get(b, &info_b));
    // Both INPUT_INFO records point at one BITMAPINFOHEADER, so after b's info_get, a's pointer
    // reads b's width of 96.
    EXPECT_EQ(info_a.format, info_b.format);
    EXPECT_EQ(info_a.format->biWidth, large.width);
    // 96 * 2 * 24 = 4608, the YUY2 image size of the large geometry.
    EXPECT_EQ(info_a.format->biSizeImage, static_cast<DWORD>(large.width * 2 * large.height));
    // There is no fixture here, so both handles are closed before the fake servers leave scope.
    plugin.table()->func_close(a);
    plugin.table()->func_close(b);
}

}  // namespace
