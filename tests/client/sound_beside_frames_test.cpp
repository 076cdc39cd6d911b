// The served sound is an addition a published-protocol peer never sees: a
// client written from the published layout alone reads every frame of a run
// that serves sound, and the frame section is byte for byte the same with
// and without sound. A server that has a sound section but does not know
// the sound's message (it hands it to DefWindowProcA) makes `vesk read
// --audio` fail with one line, promptly; one with no sound section is
// refused before the read connects.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "common/audio_layout.h"
#include "common/section_size.h"
#include "fake_server.h"
#include "process_support.h"
#include "test_clip.h"
#include "tests/server/protocol_client.h"

namespace {

constexpr int WIDTH = 64, HEIGHT = 32, FRAMES = 24, BUFFERS = 2;
const std::vector<std::string> SOUND = {"--sound", "44100", "2", "35280"};

std::string section_of(const std::string& avu) {
    return avu.substr(avu.rfind('/') + 1);
}

bool sound_section_exists(const std::string& avu) {
    char name[AUDIO_NAME_CAPACITY];
    if (!audio_object_name(section_of(avu).c_str(), AUDIO_SECTION_SUFFIX, name)) return false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) return false;
    CloseHandle(mapping);
    return true;
}

// The whole frame section of a waiting run as it is now, its window handle
// (which differs from run to run) blanked.
std::vector<uint8_t> waiting_section(const std::string& avu) {
    const std::string name = section_of(avu);
    const uint64_t size =
        serving_section_size_for(static_cast<uint32_t>(name.size()), WIDTH, HEIGHT, BUFFERS);
    std::vector<uint8_t> bytes;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) return bytes;
    if (const auto* view =
            static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
        bytes.assign(view, view + size);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    if (bytes.size() >= sizeof(SectionHeader))
        std::memset(bytes.data() + offsetof(SectionHeader, server_window), 0, sizeof(int64_t));
    return bytes;
}

TEST(SoundBesideFrames, APublishedClientReadsEveryFrameOfARunThatServesSound) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, BUFFERS, SOUND);
    ASSERT_TRUE(server.ready());
    ASSERT_TRUE(sound_section_exists(avu)) << "the run serves no sound: the test shows nothing";
    ProtocolClient published;
    ASSERT_TRUE(published.open(avu)) << published.error();
    ASSERT_TRUE(published.connect(FORMAT_YUY2, 0));
    std::vector<uint8_t> frame_bytes;
    for (int32_t frame = 0; frame < FRAMES; ++frame) {
        ASSERT_EQ(published.read(frame, &frame_bytes), ProtocolClient::ReadResult::ok)
            << "frame " << frame;
        EXPECT_EQ(frame_bytes, clip_expected_slot(FORMAT_YUY2, frame, WIDTH, HEIGHT));
    }
    EXPECT_TRUE(published.post_disconnect());
    EXPECT_EQ(server.finish(30), 0);
    EXPECT_FALSE(sound_section_exists(avu)) << "the sound section outlived its run";
}

TEST(SoundBesideFrames, TheFrameSectionIsByteIdenticalWithAndWithoutSound) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    std::vector<uint8_t> sections[2];
    for (int with_sound = 0; with_sound < 2; ++with_sound) {
        ServeRun server(avu, WIDTH, HEIGHT, FRAMES, BUFFERS,
                        with_sound != 0 ? SOUND : std::vector<std::string>{});
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(sound_section_exists(avu), with_sound != 0);
        sections[with_sound] = waiting_section(avu);
        EXPECT_EQ(server.abort(), 0);  // the helper ends its export as the user aborts
    }
    ASSERT_FALSE(sections[0].empty());
    ASSERT_EQ(sections[0].size(), sections[1].size());
    size_t first_difference = 0;
    while (first_difference < sections[0].size() &&
           sections[0][first_difference] == sections[1][first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, sections[0].size()) << "the sections differ at this offset";
}

// A sound section and event as a server would make them, beside a fake
// server that knows only the published messages (and WM_SRV_WATCH's absence
// does not matter to it).
struct HandMadeSound {
    HANDLE mapping = nullptr;
    HANDLE event = nullptr;
    explicit HandMadeSound(const std::string& section) {
        char name[AUDIO_NAME_CAPACITY];
        if (!audio_object_name(section.c_str(), AUDIO_SECTION_SUFFIX, name)) return;
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     audio_section_size(2), name);
        if (mapping == nullptr) return;
        auto* header = static_cast<AudioHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        if (header == nullptr) return;
        *header = AudioHeader{
            AUDIO_MAGIC, AUDIO_DATA_OFFSET, 48000, 2, 96000, 4, audio_chunk_capacity(2), 0, 0,
            0,           AUDIO_ANSWER_NONE, 0};
        UnmapViewOfFile(header);
        if (audio_object_name(section.c_str(), AUDIO_EVENT_SUFFIX, name))
            event = CreateEventA(nullptr, FALSE, FALSE, name);
    }
    ~HandMadeSound() {
        if (event != nullptr) CloseHandle(event);
        if (mapping != nullptr) CloseHandle(mapping);
    }
};

struct UnknownMessageCase {
    const char* name;
    bool sound_section;
    const char* says;  // in the one line
    int connects;      // connects the server saw
};

class ServerWithoutSoundMessage : public ::testing::TestWithParam<UnknownMessageCase> {};

TEST_P(ServerWithoutSoundMessage, FailsWithOneLineAndNoHang) {
    const UnknownMessageCase& c = GetParam();
    ScratchDirectory dir;
    const std::string section = unique_section_name("sound");
    FakeServer server;
    ASSERT_TRUE(server.start(section, FakeGeometry{}));
    std::optional<HandMadeSound> sound;
    if (c.sound_section) {
        sound.emplace(section);
        ASSERT_NE(sound->event, nullptr);
    }
    const std::string wav = dir / "out.wav";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_program({VESK_TOOL_PATH, "read", "--quiet", "--audio", wav, dir / section},
                          ms(60), "", dir / "err.txt"),
              1);
    // Refused at once: neither the answer's 10 s bound nor a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    const std::vector<std::string> lines = lines_of(read_file(dir / "err.txt"));
    ASSERT_EQ(lines.size(), 1u) << read_file(dir / "err.txt");
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(server.connects.load(), c.connects);
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerWithoutSoundMessage,
    ::testing::Values(UnknownMessageCase{"no_sound_section", false, "serves no sound", 0},
                      UnknownMessageCase{"message_unknown", true, "does not serve sound", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
