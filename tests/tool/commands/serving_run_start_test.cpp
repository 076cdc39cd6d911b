// Readers that meet a serving run at its start, and what `vesk info` and
// `vesk serve --passes` tell and do, each with real processes: a reader
// started together with its server (or before it) with --wait is served
// every time; the reasons for a failed open tell no serving run, a foreign
// section and a damaged one apart; `vesk info` reads the header without
// connecting; and every pass of a multi-pass export serves the whole clip.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client_handle.h"
#include "common/section_layout.h"
#include "process_support.h"

namespace {

// The output of `vesk` with `args`, its status and its error lines.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun run_vesk(const ScratchDirectory& dir, const std::vector<std::string>& args,
                 double seconds = 60) {
    std::vector<std::string> argv = {VESK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    run.status = run_program(argv, ms(seconds), dir / "out.txt", dir / "err.txt");
    run.out = read_file(dir / "out.txt");
    run.err = read_file(dir / "err.txt");
    return run;
}

// `vesk serve` of the test pattern, started as a process with a settings
// directory of its own.
bool start_serve(ChildProcess& serve, const ScratchDirectory& dir, const std::string& avu,
                 const std::vector<std::string>& options) {
    std::vector<std::string> argv = {VESK_TOOL_PATH, "serve", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(avu);
    serve.output_file = "/dev/null";
    return serve.start(argv, {"VESK_CONFIG_DIR=" + (dir / "config")});
}

// A section under `avu`'s file name made by the test, holding `header` (and
// an event name where the header says), as a foreign program or a damaged
// run would leave it.
class HandMadeSection {
  public:
    HandMadeSection(const std::string& avu, const SectionHeader& header, const char* text) {
        const std::string name = avu.substr(avu.rfind('/') + 1);
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536,
                                      name.c_str());
        if (mapping_ == nullptr) return;
        view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
        if (view_ == nullptr) return;
        std::memcpy(view_, &header, sizeof header);
        if (text != nullptr) std::memcpy(view_, text, std::strlen(text));
        std::strcpy(reinterpret_cast<char*>(view_ + EVENT_NAME_OFFSET), "not-an-event");
    }
    ~HandMadeSection() {
        if (view_ != nullptr) UnmapViewOfFile(view_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    bool made() const { return view_ != nullptr; }

  private:
    HANDLE mapping_ = nullptr;
    uint8_t* view_ = nullptr;
};

// A header a server of the protocol would write, whole but for what a case changes.
SectionHeader whole_header() {
    SectionHeader header{};
    header.version = SECTION_VERSION;
    header.width = 64;
    header.height = 32;
    header.frame_count = 3;
    header.rate = 30;
    header.scale = 1;
    header.slot_count = 2;
    header.slot_offsets_offset = 256;
    header.frame_cells_offset = 384;
    header.event_name_offset = EVENT_NAME_OFFSET;
    header.server_window = 1;
    return header;
}

struct ReasonCase {
    const char* label;
    bool section;  // a hand-made section is there; else nothing is
    SectionHeader header;
    const char* text;    // written over the header's start, if not null
    const char* reason;  // what `vesk read` and `vesk info` say, after the path
    const char* state;   // what `vesk info --json` says
    bool waited_for;     // a --wait waits for it (nothing to connect to yet)
};

SectionHeader with(SectionHeader header, int32_t SectionHeader::*field, int32_t value) {
    header.*field = value;
    return header;
}

const ReasonCase REASON_CASES[] = {
    {"nothing_under_the_name",
     false,
     {},
     nullptr,
     ": no serving run under that name",
     "none",
     true},
    {"another_programs_section",
     true,
     {},
     "NOT VESK",
     ": the shared section under that name is "
     "not a vesk section",
     "foreign",
     false},
    {"a_newer_version", true, with(whole_header(), &SectionHeader::version, 3), nullptr,
     ": the shared section under that name is not a vesk section", "foreign", false},
    // Never finished: waited for as a header being prepared, then refused.
    {"a_header_that_stays_empty",
     true,
     {},
     nullptr,
     ": the shared section under that name is not a vesk section",
     "foreign",
     true},
    {"a_run_without_its_event_name", true,
     with(whole_header(), &SectionHeader::event_name_offset, 0), nullptr,
     ": the serving run under that name is damaged", "damaged", false},
};

class OpenReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(OpenReason, ReadAndInfoSayIt) {
    const ReasonCase& c = GetParam();
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    std::unique_ptr<HandMadeSection> section;
    if (c.section) {
        section = std::make_unique<HandMadeSection>(avu, c.header, c.text);
        ASSERT_TRUE(section->made());
    }
    // --wait 1: only what may still become a run is waited for, and says so.
    for (const bool wait : {false, true}) {
        std::vector<std::string> args = {"read", "--raw", "--quiet", "-o", "/dev/null", avu};
        if (wait) args.insert(args.begin() + 1, {"--wait", "1"});
        const ToolRun read = run_vesk(dir, args);
        EXPECT_EQ(read.status, 1) << read.err;
        std::string expected = "vesk read: cannot open " + avu + c.reason;
        EXPECT_EQ(read.err.rfind(expected, 0), 0u) << "wait " << wait << ": " << read.err;
        EXPECT_EQ(read.err.find("(after waiting 1 s)") != std::string::npos, wait && c.waited_for)
            << read.err;
    }
    const ToolRun info = run_vesk(dir, {"info", avu});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err.rfind("vesk info: cannot open " + avu + c.reason, 0), 0u) << info.err;
    const ToolRun json = run_vesk(dir, {"info", "--json", avu});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find(std::string("\"state\": \"") + c.state + "\""), std::string::npos)
        << json.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenReason, testing::ValuesIn(REASON_CASES),
                         [](const testing::TestParamInfo<ReasonCase>& info) {
                             return std::string(info.param.label);
                         });

// Reader and server started at the same moment, at 1080p: the reader may
// find nothing yet, or a section whose header is still being written. With
// --wait every run is served. Five pairs at a time, ten rounds. The wait is
// generous, so a loaded machine does not decide the result.
TEST(ServingRunStart, FiftyReadersStartedWithTheirServersAreAllServed) {
    ScratchDirectory dir;
    constexpr int ROUNDS = 10, PAIRS = 5, FRAMES = 2;
    int served = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        ChildProcess servers[PAIRS], readers[PAIRS];
        for (int i = 0; i < PAIRS; ++i) {
            const std::string avu = unique_avu_file(dir);
            ASSERT_TRUE(start_serve(servers[i], dir, avu,
                                    {"--size", "1920x1080", "--frames", std::to_string(FRAMES)}));
            readers[i].output_file = "/dev/null";
            ASSERT_TRUE(readers[i].start(
                {VESK_TOOL_PATH, "read", "--wait", "60", "--raw", "--quiet", "-o", "-", avu}));
        }
        for (int i = 0; i < PAIRS; ++i) {
            const int read = readers[i].wait_exit(ms(120));
            EXPECT_EQ(read, 0) << "round " << round << ": " << readers[i].error_output();
            EXPECT_EQ(servers[i].wait_exit(ms(120)), 0) << servers[i].error_output();
            served += read == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(served, ROUNDS * PAIRS);
}

// A reader started before its server says it waits, and is served once the
// server comes.
TEST(ServingRunStart, AReaderStartedFirstWaitsForTheServer) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ChildProcess reader;
    reader.output_file = dir / "frames.raw";
    reader.error_file = dir / "reader.err";
    ASSERT_TRUE(reader.start({VESK_TOOL_PATH, "read", "--wait", "60", "--raw", "-o", "-", avu}));
    // Its line says it waits: the server is started only then.
    const std::string waiting = "vesk read: waiting up to 60 s for a serving run under " + avu;
    bool said = false;
    for (int look = 0; look < 600 && !said; ++look) {
        said = reader.error_output().find(waiting) != std::string::npos;
        if (!said) usleep(50 * 1000);
    }
    ASSERT_TRUE(said) << reader.error_output();
    ChildProcess serve;
    ASSERT_TRUE(start_serve(serve, dir, avu, {"--size", "64x32", "--frames", "3"}));
    EXPECT_EQ(reader.wait_exit(ms(60)), 0) << reader.error_output();
    EXPECT_EQ(serve.wait_exit(ms(60)), 0) << serve.error_output();
    EXPECT_EQ(read_file(dir / "frames.raw").size(), 3u * 64 * 32 * 2);
}

TEST(ServingRunStart, CtrlCWhileWaitingEndsWith130) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ChildProcess reader;
    reader.output_file = "/dev/null";
    reader.error_file = dir / "reader.err";
    ASSERT_TRUE(reader.start({VESK_TOOL_PATH, "read", "--wait", "600", "--raw", "-o", "-", avu}));
    bool said = false;
    for (int look = 0; look < 600 && !said; ++look) {
        said = reader.error_output().find("waiting up to") != std::string::npos;
        if (!said) usleep(50 * 1000);
    }
    ASSERT_TRUE(said) << reader.error_output();
    ASSERT_TRUE(reader.signal(SIGINT));
    EXPECT_EQ(reader.wait_exit(ms(30)), 130);
    EXPECT_NE(reader.error_output().find("vesk read: interrupted while waiting for a serving run"),
              std::string::npos)
        << reader.error_output();
}

// The JSON's fields as `vesk info --json` writes them, by a plain search.
bool has_field(const std::string& json, const std::string& field) {
    return json.find(field) != std::string::npos;
}

TEST(VeskInfo, TellsAWaitingAndThenAServingRun) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ServeRun server(avu, 64, 32, 5, 2);
    ASSERT_TRUE(server.ready());
    const ToolRun waiting = run_vesk(dir, {"info", "--json", avu});
    ASSERT_EQ(waiting.status, 0) << waiting.err;
    for (const char* field :
         {"\"state\": \"waiting\"", "\"width\": 64", "\"frames\": 5", "\"format\": null",
          "\"client_connected\": false", "\"audio\": false"})
        EXPECT_TRUE(has_field(waiting.out, field)) << field << " in " << waiting.out;
    const ToolRun text = run_vesk(dir, {"info", avu});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(avu + ": waiting for a client"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("audio    no audio"), std::string::npos) << text.out;

    // The looks left the run free: a client connects.
    ClientOpenFailure failure;
    ClientHandle* client = client_open_format(avu.c_str(), FORMAT_YUY2, &failure);
    ASSERT_NE(client, nullptr) << static_cast<int>(failure.error);
    const ToolRun serving = run_vesk(dir, {"info", "--json", avu});
    EXPECT_EQ(serving.status, 0) << serving.err;
    for (const char* field : {"\"state\": \"serving\"", "\"format\": \"yuy2\"",
                              "\"client_connected\": true", "\"frames\": 5"})
        EXPECT_TRUE(has_field(serving.out, field)) << field << " in " << serving.out;
    // And the look did not disturb the client.
    std::vector<uint8_t> frame(client->frame_bytes);
    for (int32_t f = 0; f < 5; ++f)
        EXPECT_TRUE(client_read_frame(client, f, frame.data(), frame.size()));
    client_close(client);
    EXPECT_EQ(server.finish(60), 0);
}

// A run serving sound says so, with the sound's own numbers, still without
// connecting: the reader that follows gets the whole run.
TEST(VeskInfo, TellsTheSoundARunServes) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ChildProcess serve;
    ASSERT_TRUE(
        start_serve(serve, dir, avu,
                    {"--size", "96x64", "--frames", "50", "--rate", "25/1", "--audio", "tone"}));
    ToolRun json;
    for (int look = 0; look < 600; ++look) {
        json = run_vesk(dir, {"info", "--json", avu});
        if (json.status == 0) break;
        usleep(50 * 1000);
    }
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* field : {"\"state\": \"waiting\"", "\"audio\": true", "\"audio_rate\": 48000",
                              "\"audio_channels\": 2", "\"audio_samples\": 96000"})
        EXPECT_TRUE(has_field(json.out, field)) << field << " in " << json.out;
    const ToolRun text = run_vesk(dir, {"info", avu});
    EXPECT_NE(text.out.find("audio    48000 Hz, 2 channels, 96000 samples of 16-bit PCM"),
              std::string::npos)
        << text.out;
    const ToolRun read = run_vesk(dir, {"read", "--quiet", "--raw", "-o", "/dev/null", avu});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(serve.wait_exit(ms(60)), 0) << serve.error_output();
}

// Two passes: two readers one after the other each read the whole clip, the
// same bytes; each pass launches its command with its number.
TEST(ServePasses, TwoPassesServeTwoWholeReadsOfTheSameClip) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ChildProcess serve;
    ASSERT_TRUE(
        start_serve(serve, dir, avu, {"--size", "96x64", "--frames", "12", "--passes", "2"}));
    std::string reads[2];
    for (int pass = 0; pass < 2; ++pass) {
        const std::string out = dir / ("pass" + std::to_string(pass) + ".y4m");
        const ToolRun read =
            run_vesk(dir, {"read", "--wait", "60", "--quiet", "--format", "yc48", "-o", out, avu});
        ASSERT_EQ(read.status, 0) << "pass " << pass + 1 << ": " << read.err;
        reads[pass] = read_file(out);
    }
    EXPECT_EQ(serve.wait_exit(ms(60)), 0) << serve.error_output();
    // YUV4MPEG2 of 12 frames of 96x64 4:4:4 16-bit: the header line and
    // one FRAME line and 96 * 64 * 3 * 2 bytes per frame.
    const size_t header = reads[0].find('\n') + 1;
    EXPECT_EQ(reads[0].size(), header + 12 * (6 + 96 * 64 * 3 * 2)) << reads[0].substr(0, header);
    EXPECT_EQ(reads[0], reads[1]);
}

TEST(ServePasses, TheCommandRunsOncePerPassAndKnowsItsPass) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    const std::string log = dir / "passes.log";
    // The launcher splits the command line the editor's way: double quotes.
    const std::string command = "sh -c \"echo $VESK_PASS/$VESK_PASSES >> " + log + "; " +
                                VESK_TOOL_PATH + " read --raw --quiet -o /dev/null %F\"";
    const ToolRun serve = run_vesk(dir, {"serve", "--size", "64x32", "--frames", "4", "--passes",
                                         "3", "--exec", command, "--workdir", dir.path(), avu});
    EXPECT_EQ(serve.status, 0) << serve.err;
    EXPECT_EQ(read_file(log), "1/3\n2/3\n3/3\n");
    EXPECT_NE(serve.err.find("vesk serve: pass 3 of 3"), std::string::npos) << serve.err;
}

}  // namespace
