// The sound beside the section (server/audio_service.cpp): opened only for
// an export whose sound the protocol can carry, its header where
// common/audio_layout.h puts it, requests taken or refused by their range,
// and an answer that holds exactly what func_get_audio gave, never more
// than its room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/audio_layout.h"
#include "scratch_files.h"
#include "server/audio_service.h"
#include "server/lifecycle.h"
#include "test_host.h"

using namespace test_support;

namespace {

// Each test gets its own scratch directory and a changed buffer_count in the process-wide server
// settings; TearDown puts the settings back so that later tests see them unchanged.
class AudioServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("sound");
        ASSERT_FALSE(directory_.empty());
        saved_settings_ = server_settings();
        server_settings().buffer_count = 2;
    }
    void TearDown() override {
        server_settings() = saved_settings_;
        remove_tree(directory_);
    }
    std::string path_of(const std::string& name) const { return directory_ + "/" + name; }

    std::string directory_;
    ServerSettings saved_settings_{};
};

// close_serving runs even when an ASSERT leaves the test early.
struct GuardedState {
    ServeState state{};
    ~GuardedState() { close_serving(&state); }
};

// The numbers overwrite the export record after give_sound, so each case controls exactly what
// open_serving sees.
struct SoundCase {
    const char* name;
    int flag, rate, channels, samples, block;
    bool served;
};

class SoundOpening : public AudioServiceTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundOpening, OnlyASoundTheProtocolCarriesIsServed) {
    const SoundCase& c = GetParam();
    const std::string name = unique_file_name("sound", ".avu");
    SpineExport host(path_of(name), 64, 48, 10);
    host.give_sound(48000, 2, 1000);
    host.record.flag = c.flag;
    host.record.audio_rate = c.rate;
    host.record.audio_ch = c.channels;
    host.record.audio_n = c.samples;
    host.record.audio_size = c.block;
    GuardedState guarded;
    init_serve_state(&guarded.state, &host.record, &server_settings());
    ASSERT_TRUE(open_serving(&guarded.state));
    ASSERT_EQ(guarded.state.audio.header != nullptr, c.served);
    if (!c.served) return;
    const AudioHeader& header = *guarded.state.audio.header;
    EXPECT_EQ(header.magic, AUDIO_MAGIC);
    EXPECT_EQ(header.data_offset, 128u);
    EXPECT_EQ(header.sample_rate, c.rate);
    EXPECT_EQ(header.channels, c.channels);
    EXPECT_EQ(header.sample_count, c.samples);
    EXPECT_EQ(header.block_bytes, c.block);
    // For example, the stereo block of 4 bytes gives 65536 frames, while the 65534-byte block of
    // most_channels gives 4, since 4 × 65534 = 262136.
    EXPECT_EQ(header.chunk_capacity, 262144u / static_cast<uint32_t>(c.block));
    EXPECT_EQ(header.answer_sequence, 0u);
    // The frame section's reserved bytes stay zero with sound.
    for (size_t offset = 56; offset < 128; ++offset)
        EXPECT_EQ(guarded.state.view[offset], 0) << offset;
}

// In each served case the block is 2 bytes per channel. 32767 channels (65534 bytes) is accepted
// and 32768 (65536 bytes) is refused, and so is a block of 8 bytes for 2 channels, a zero sample
// count or a zero rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundOpening,
    ::testing::Values(
        SoundCase{"stereo", OUTPUT_INFO_FLAG_AUDIO, 48000, 2, 1000, 4, true},
        SoundCase{"most_channels", OUTPUT_INFO_FLAG_AUDIO, 8000, 32767, 5, 65534, true},
        SoundCase{"flag_off", 0, 48000, 2, 1000, 4, false},
        SoundCase{"too_many_channels", OUTPUT_INFO_FLAG_AUDIO, 8000, 32768, 5, 65536, false},
        SoundCase{"not_16_bit", OUTPUT_INFO_FLAG_AUDIO, 48000, 2, 1000, 8, false},
        SoundCase{"no_samples", OUTPUT_INFO_FLAG_AUDIO, 48000, 2, 0, 4, false},
        SoundCase{"no_rate", OUTPUT_INFO_FLAG_AUDIO, 0, 2, 1000, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// count is the number of frames asked for, first is the first frame, and taken is what
// handle_audio_request returns.
struct RequestCase {
    const char* name;
    bool connected;
    WPARAM count;
    LPARAM first;
    LRESULT taken;
    int32_t answered;  // sample frames in the answer when taken
};

class SoundRequests : public AudioServiceTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SoundRequests, AreTakenByTheirRangeAndAnsweredWithTheEditorsSamples) {
    const RequestCase& c = GetParam();
    constexpr int32_t SAMPLES = 100000;  // more than one answer's 65,536 stereo sample frames
    const std::string name = unique_file_name("request", ".avu");
    SpineExport host(path_of(name), 64, 48, 10);
    host.give_sound(48000, 2, SAMPLES);
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    ASSERT_TRUE(open_serving(&state));
    // A non-zero format marks the section as connected; without it a request is refused, as in
    // no_client.
    if (c.connected) state.header->format = FORMAT_YUY2;
    // The message handler only records the request; serve_pending_audio below does the fetch.
    EXPECT_EQ(handle_audio_request(&state, c.count, c.first), c.taken);
    // Nothing is fetched inside the message.
    EXPECT_TRUE(host.audio_fetches.empty());
    serve_pending_audio(&state);
    const AudioHeader& header = *state.audio.header;
    if (c.taken == 0) {
        EXPECT_TRUE(host.audio_fetches.empty());
        EXPECT_EQ(header.answer_sequence, 0u);
        return;
    }
    ASSERT_EQ(host.audio_fetches.size(), 1u);
    EXPECT_EQ(host.audio_fetches[0].first, c.first);
    EXPECT_EQ(header.answer_sequence, 2u);
    EXPECT_EQ(header.answer_state, AUDIO_ANSWER_OK);
    EXPECT_EQ(header.answer_first, c.first);
    ASSERT_EQ(header.answer_count, c.answered);
    const uint8_t* samples = state.audio.view + AUDIO_DATA_OFFSET;
    bool same = true;
    // Each stereo 16-bit frame is 4 bytes, and byte j of the answer must equal the editor's byte
    // at first × 4 + j, so an answer taken from the wrong frame fails as well.
    for (size_t j = 0; j < static_cast<size_t>(c.answered) * 4; ++j)
        same = same && samples[j] == FakeEditor::audio_byte(static_cast<uint64_t>(c.first) * 4 + j);
    EXPECT_TRUE(same) << "the answer is not the editor's samples";
    // Answered once: a second pass fetches nothing more.
    serve_pending_audio(&state);
    EXPECT_EQ(host.audio_fetches.size(), 1u);
}

// cut_at_the_end asks for 65536 frames from 90000, but only 10000 remain, so the answer is
// shortened. 65537 frames is more than the 262144 / 4 = 65536 frames of room and is refused
// outright. A first frame of 100000 equals the sample count and is past the end.
INSTANTIATE_TEST_SUITE_P(Cases, SoundRequests,
                         ::testing::Values(RequestCase{"first_chunk", true, 65536, 0, 1, 65536},
                                           RequestCase{"cut_at_the_end", true, 65536, 90000, 1,
                                                       10000},
                                           RequestCase{"last_sample", true, 1, 99999, 1, 1},
                                           RequestCase{"no_client", false, 100, 0, 0, 0},
                                           RequestCase{"past_the_end", true, 100, 100000, 0, 0},
                                           RequestCase{"negative_first", true, 100, -1, 0, 0},
                                           RequestCase{"none_asked", true, 0, 0, 0, 0},
                                           RequestCase{"more_than_the_room", true, 65537, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
