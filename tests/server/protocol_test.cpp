// A whole serving run against a client in another process. This process runs
// func_output over the fake editor, its frames painted from their numbers;
// the child (this test binary again in the role "protocol-client", its
// scenario in the environment) speaks the section protocol directly and checks every slot it reads
// against the plain converters' output for the same frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "child_role.h"
#include "convert/conversion_plan.h"
#include "fake_editor.h"
#include "protocol_client.h"
#include "scratch_files.h"
#include "server/lifecycle.h"
#include "test_frames.h"

namespace {

constexpr char CHILD_VARIABLE[] = "VESK_PROTOCOL_CHILD";
constexpr int32_t FRAME_COUNT = 40;
constexpr int32_t RATE = 30000, SCALE = 1001;
constexpr int32_t BUFFER_COUNT = 3;
constexpr int32_t MISSING_FRAME = 30;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string file_part(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// ---------------------------------------------------------------- server side

// The server sleeps in WaitMessage until a message comes; once the child has
// gone, nothing would come, so the watchdog knocks until the run is over.
void knock(const std::string& name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping == nullptr) return;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) {
        const auto* header = static_cast<const SectionHeader*>(view);
        if (header->server_window != 0)
            PostMessageA(window_from_header(header->server_window), WM_NULL, 0, 0);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

// The client's half runs as a test of its own, so that its checks report
// the way the server's do.
CHILD_ROLE(protocol_client) {
    std::string self = test_support::self_executable();
    std::string filter = "--gtest_filter=ProtocolChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    int argc = 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Waits for the child's exit, keeping what it prints (so a talkative child
// never blocks on a full pipe) for the failure messages. The client ends
// itself within its alarm; the bound here is only a backstop.
int wait_for_client(test_support::ChildProcess& child, std::string& output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::string line;
    int status = -1;
    while (!child.wait(0, status)) {
        if (std::chrono::steady_clock::now() > deadline) return child.wait_exit(1000);
        if (child.read_line(line, 50)) output += line + "\n";
    }
    while (child.read_line(line, 0)) output += line + "\n";
    return status;
}

struct Scenario {
    const char* kind;  // forward, backward, random, end, missing
    int32_t format;
    int32_t width, height, alignment;
};

std::string scenario_name(const testing::TestParamInfo<Scenario>& info) {
    const Scenario& s = info.param;
    return std::string(s.kind) + "_format" + std::to_string(s.format) + "_" +
           std::to_string(s.width) + "x" + std::to_string(s.height) + "_align" +
           std::to_string(s.alignment);
}

class ProtocolTest : public testing::TestWithParam<Scenario> {};

TEST_P(ProtocolTest, AClientInAnotherProcessReadsWhatTheConvertersMake) {
    const Scenario& s = GetParam();
    const std::string path =
        testing::TempDir() + test_support::unique_file_name("vesk_protocol", ".avu");
    const std::string name = file_part(path);
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);

    test_support::FakeEditor server(
        test_support::FakeClip{s.width, s.height, FRAME_COUNT, RATE, SCALE}, path);
    server.painter = host_frame;
    // Every other frame lies one byte off a 16-byte boundary, so both of the
    // plan's converters serve.
    server.placement = test_support::FramePlacement::odd_frames_off_by_one;
    if (std::string(s.kind) == "missing") server.missing_frames = {MISSING_FRAME};
    // The user's abort, once this file exists.
    const std::string abort_file = path + ".abort";
    server.abort_when = [&](int) { return std::filesystem::exists(abort_file); };
    std::filesystem::remove(abort_file);

    ServerSettings& settings = server_settings();
    settings.buffer_count = BUFFER_COUNT;
    settings.run_command = 0;
    settings.use_sse2 = 1;
    settings.use_mmx = 1;

    test_support::ChildProcess child;
    ASSERT_TRUE(
        child.start_role("protocol-client", {},
                         {std::string(CHILD_VARIABLE) + "=" + s.kind, "VESK_PROTOCOL_PATH=" + path,
                          "VESK_PROTOCOL_FORMAT=" + std::to_string(s.format),
                          "VESK_PROTOCOL_ALIGNMENT=" + std::to_string(s.alignment),
                          "VESK_PROTOCOL_SEED=" + std::to_string(seed)}));
    child.close_input();
    std::atomic<bool> server_finished{false};
    int child_status = -1;
    std::string child_output;
    std::thread watchdog([&] {
        child_status = wait_for_client(child, child_output);
        server.aborted = true;
        while (!server_finished) {
            knock(name);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    EXPECT_EQ(func_output(&server.record), TRUE);
    server_finished = true;
    watchdog.join();

    EXPECT_EQ(child_status, 0) << "the client's checks failed:\n" << child_output;
    EXPECT_FALSE(std::filesystem::exists(path)) << "the marker file outlived the run";
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr)
        << "the section outlived both sides";
    for (size_t i = 0; i < server.fetched.size(); ++i) {
        EXPECT_GE(server.fetched[i], 0);
        EXPECT_LT(server.fetched[i], FRAME_COUNT);
        EXPECT_EQ(server.fetched_formats[i], s.format <= FORMAT_RGB24_FLIPPED ? 0u
                                             : s.format == FORMAT_YC48        ? FOURCC_YC48
                                                                              : FOURCC_YUY2);
    }
    if (std::string(s.kind) == "missing") {
        ASSERT_FALSE(server.fetched.empty());
        EXPECT_EQ(server.fetched.back(), MISSING_FRAME) << "nothing is fetched after a null frame";
    }
    std::filesystem::remove(abort_file);
}

std::vector<Scenario> all_scenarios() {
    std::vector<Scenario> scenarios;
    const Scenario geometries[] = {{"", 0, 64, 16, 16}, {"", 0, 40, 6, 0}, {"", 0, 42, 6, 0}};
    for (const char* kind : {"forward", "backward", "random"})
        for (const Scenario& g : geometries)
            for (int32_t format = FORMAT_RGB24; format <= FORMAT_YC48; ++format)
                scenarios.push_back({kind, format, g.width, g.height, g.alignment});
    scenarios.push_back({"end", FORMAT_YUY2, 64, 16, 0});
    scenarios.push_back({"end", FORMAT_YC48, 40, 6, 0});
    scenarios.push_back({"missing", FORMAT_YUY2, 64, 16, 0});
    scenarios.push_back({"missing", FORMAT_YV12, 40, 6, 0});
    return scenarios;
}

INSTANTIATE_TEST_SUITE_P(Runs, ProtocolTest, testing::ValuesIn(all_scenarios()), scenario_name);

// ---------------------------------------------------------------- client side

using ReadResult = ProtocolClient::ReadResult;

// A read that loses a race with a read-ahead sweep over its slot is tried
// again; anything else is the answer.
struct ReadCounts {
    int reads = 0, waits = 0, retries = 0;
} counts;

ReadResult read_checked(ProtocolClient& client, int32_t frame, int32_t format) {
    std::vector<uint8_t> slot;
    ReadResult result = ReadResult::overwritten;
    for (int attempt = 0; attempt < 5 && result == ReadResult::overwritten; ++attempt) {
        bool waited = false;
        result = client.read(frame, &slot, &waited);
        ++counts.reads;
        counts.waits += waited ? 1 : 0;
        counts.retries += attempt > 0 ? 1 : 0;
    }
    if (result != ReadResult::ok) return result;
    const SectionHeader& header = client.header();
    const ExpectedSlot expected = expected_slot(format, frame, header.width, header.height,
                                                header.pitch, client.frame_bytes());
    const long difference = first_difference(expected, slot);
    EXPECT_EQ(difference, -1) << "frame " << frame << " differs at byte " << difference;
    return result;
}

std::vector<int32_t> reading_order(const std::string& kind, unsigned seed) {
    std::vector<int32_t> order;
    if (kind == "forward")
        for (int32_t k = 0; k < FRAME_COUNT; ++k) order.push_back(k);
    if (kind == "backward")
        for (int32_t k = FRAME_COUNT - 1; k >= 0; --k) order.push_back(k);
    if (kind == "random") {
        std::mt19937 generator(seed);
        std::uniform_int_distribution<int32_t> frame(0, FRAME_COUNT - 1);
        for (int32_t i = 0; i < 2 * FRAME_COUNT; ++i) order.push_back(frame(generator));
    }
    return order;
}

TEST(ProtocolChild, Run) {
    const std::string kind = variable(CHILD_VARIABLE);
    if (kind.empty()) GTEST_SKIP() << "runs only as the client of ProtocolTest";
    alarm(120);  // a hung client must not hang the server's test
    const std::string path = variable("VESK_PROTOCOL_PATH");
    const int32_t format = std::atoi(variable("VESK_PROTOCOL_FORMAT").c_str());
    const int32_t alignment = std::atoi(variable("VESK_PROTOCOL_ALIGNMENT").c_str());
    const unsigned seed =
        static_cast<unsigned>(std::strtoul(variable("VESK_PROTOCOL_SEED").c_str(), nullptr, 10));
    std::printf("client: %s, format %d, alignment %d, seed %u\n", kind.c_str(), format, alignment,
                seed);

    ASSERT_TRUE(test_support::wait_until([&] { return test_support::file_exists(path); }))
        << "the server never published " << path;
    ProtocolClient client;
    ASSERT_TRUE(client.open(path)) << client.error();
    EXPECT_EQ(client.header().pitch, 0);
    EXPECT_EQ(client.header().slot_count, BUFFER_COUNT);
    // Refused connects leave the server waiting for a client.
    EXPECT_FALSE(client.connect(FORMAT_COUNT + 1, 0));
    EXPECT_FALSE(client.connect(format, 1 << 30)) << "rows of a gigabyte fit no slot";
    EXPECT_EQ(client.live_format(), 0);
    ASSERT_TRUE(client.connect(format, alignment));
    const SectionHeader& header = client.header();
    EXPECT_EQ(header.frame_count, FRAME_COUNT);
    EXPECT_EQ(header.rate, RATE);
    EXPECT_EQ(header.scale, SCALE);
    EXPECT_GE(header.slot_count, BUFFER_COUNT);
    // A second client is refused while this one is connected.
    EXPECT_FALSE(client.connect(format, alignment));

    if (kind == "end") {
        for (int32_t k = 0; k < 5; ++k)
            ASSERT_EQ(read_checked(client, k, format), ReadResult::ok) << k;
        EXPECT_EQ(client.wait_event(0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "a signal no request asked for";
        // The user's abort: the host learns of it from a message, as from a click.
        std::ofstream(path + ".abort").put('x');
        // The server may already have seen the file and gone; then the knock finds no window.
        client.knock();
        // The teardown wakes a waiting client at once, well inside its time-out.
        EXPECT_EQ(client.wait_event(CLIENT_TIMEOUT_MS), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(client.live_format(), 0);
        std::vector<uint8_t> slot;
        for (int32_t k = 0; k < 10; ++k) EXPECT_EQ(client.read(k, &slot), ReadResult::refused);
        return;
    }
    if (kind == "missing") {
        for (int32_t k = 0; k < 3; ++k)
            ASSERT_EQ(read_checked(client, k, format), ReadResult::ok) << k;
        std::vector<uint8_t> slot;
        bool waited = false;
        EXPECT_EQ(client.read(MISSING_FRAME, &slot, &waited), ReadResult::missing);
        EXPECT_TRUE(waited);
        // The run ends right after; every later read fails one way or another.
        const ReadResult later = client.read(MISSING_FRAME + 1, &slot);
        EXPECT_NE(later, ReadResult::ok) << read_result_name(later);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client.live_format() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(client.live_format(), 0);
        EXPECT_EQ(client.read(2, &slot), ReadResult::refused);
        return;
    }
    for (int32_t k : reading_order(kind, seed)) {
        const ReadResult result = read_checked(client, k, format);
        ASSERT_EQ(result, ReadResult::ok) << "frame " << k << ": " << read_result_name(result);
    }
    std::printf("client: %d reads, %d waited for the server, %d tried again\n", counts.reads,
                counts.waits, counts.retries);
    EXPECT_TRUE(client.post_disconnect());
}

}  // namespace
