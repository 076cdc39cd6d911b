// The real server in one process, a client in another: every frame equals the
// host's frame converted as its format says, in every order, for the plug-ins
// loaded here and for `vesk read` (in the slots, and through the plug-ins),
// raw and as YUV4MPEG2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <thread>
#include <random>

#include "child_role.h"
#include "tool/output/y4m_writer.h"
#include "plugin_fixture.h"
#include "process_support.h"
#include "test_clip.h"

namespace {

enum class Order { Forward, Backward, Random };
constexpr uint32_t RANDOM_SEED = 7;
constexpr int FRAMES = 24;
constexpr int BUFFERS = 2;

// The frames in the order a test reads them itself; `vesk read` has its own
// random order, which the tool test recognises by the frames' content.
std::vector<int32_t> frame_order(Order order, int frames) {
    std::vector<int32_t> list(static_cast<size_t>(frames));
    std::iota(list.begin(), list.end(), 0);
    if (order == Order::Backward) std::reverse(list.begin(), list.end());
    if (order == Order::Random) {
        std::mt19937 generator(RANDOM_SEED);
        std::shuffle(list.begin(), list.end(), generator);
    }
    return list;
}

const char* order_name(Order order) {
    return order == Order::Forward ? "forward" : order == Order::Backward ? "backward" : "random";
}

struct Case {
    int32_t format;
    const char* name;  // --format
    int width;
    int height;
    bool through_plugin;  // --through-plugin: the plug-in's copy instead of the slot
};

// Every row of FORMAT_TABLE, each at an odd size where the format allows it
// (a height 2 more than a multiple of 4 where it needs an even one), at a size
// of whole 16-pixel rows, and through its client plug-in when one reads it.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const FormatInfo& row : FORMAT_TABLE) {
        const int width = row.needs_even_width ? 118 : 117;
        const int height = row.needs_even_height ? 70 : 71;
        cases.push_back({row.format, row.read_name, width, height, false});
        cases.push_back({row.format, row.read_name, 128, 72, false});
        if (row.client_plugin != nullptr)
            cases.push_back({row.format, row.read_name, width, height, true});
    }
    return cases;
}
const std::vector<Case> CASES = all_cases();

std::string case_label(const Case& c, Order order) {
    return std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.through_plugin ? " plugin " : " ") + order_name(order);
}

// Test names from the parameters: "rgb24_117x71_forward".
std::string param_label(const ::testing::TestParamInfo<std::tuple<Case, Order>>& info) {
    std::string label = case_label(std::get<0>(info.param), std::get<1>(info.param));
    std::replace_if(
        label.begin(), label.end(), [](char ch) { return !std::isalnum(ch); }, '_');
    return label;
}

// Serves the case's clip, reads it whole with `vesk read` in `order`, raw or
// as YUV4MPEG2, and hands back what the tool wrote.
void read_with_tool(const Case& c, Order order, bool raw, std::string* written) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), out = dir / "out", err = dir / "err.txt";
    ServeRun server(avu, c.width, c.height, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready()) << case_label(c, order);
    std::string order_arg = order_name(order);
    if (order == Order::Random) order_arg += ":" + std::to_string(RANDOM_SEED);
    std::vector<std::string> args = {VESK_TOOL_PATH, "read",    "--quiet", "--format", c.name,
                                     "--order",      order_arg, "-o",      out,        avu};
    if (raw) args.insert(args.begin() + 2, "--raw");
    if (c.through_plugin) args.insert(args.begin() + 2, "--through-plugin");
    const int status = run_program(args, ms(60), "", err);
    ASSERT_EQ(status, 0) << case_label(c, order) << ": " << read_file(err);
    *written = read_file(out);
    // The client's disconnect ended the run: the server is gone and so is its marker.
    EXPECT_EQ(server.finish(20), 0);
    EXPECT_FALSE(file_exists(avu));
}

class ToolRead : public ::testing::TestWithParam<std::tuple<Case, Order>> {};

TEST_P(ToolRead, RawFramesEqualTheServedFrames) {
    const auto [c, order] = GetParam();
    std::string raw;
    ASSERT_NO_FATAL_FAILURE(read_with_tool(c, order, true, &raw));
    const size_t frame_bytes = clip_expected_slot(c.format, 0, c.width, c.height).size();
    ASSERT_EQ(raw.size(), frame_bytes * FRAMES) << case_label(c, order);
    std::vector<std::vector<uint8_t>> expected;
    for (int32_t frame = 0; frame < FRAMES; ++frame)
        expected.push_back(clip_expected_slot(c.format, frame, c.width, c.height));
    // The random order is the tool's own permutation: every frame once, whole,
    // in some order other than forward.
    std::vector<int32_t> frames = frame_order(order, FRAMES);
    std::vector<bool> seen(FRAMES, false);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto* got = reinterpret_cast<const uint8_t*>(raw.data()) + i * frame_bytes;
        if (order == Order::Random) {
            frames[i] = -1;
            for (int32_t frame = 0; frame < FRAMES; ++frame) {
                if (!seen[frame] && std::equal(expected[frame].begin(), expected[frame].end(), got))
                    frames[i] = frame;
            }
            ASSERT_GE(frames[i], 0) << case_label(c, order) << ": read " << i
                                    << " is no frame of the clip, or one read twice";
        }
        seen[frames[i]] = true;
        const auto mismatch =
            std::mismatch(expected[frames[i]].begin(), expected[frames[i]].end(), got);
        ASSERT_TRUE(mismatch.first == expected[frames[i]].end())
            << case_label(c, order) << ": frame " << frames[i] << " differs at byte "
            << (mismatch.first - expected[frames[i]].begin());
    }
    if (order == Order::Random) {
        std::vector<int32_t> forward(FRAMES);
        std::iota(forward.begin(), forward.end(), 0);
        EXPECT_NE(frames, forward) << case_label(c, order);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ToolRead,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(Order::Forward, Order::Backward,
                                                              Order::Random)),
                         param_label);

// YUV4MPEG2, the tool's default: the stream header, then each frame as its
// format's mapping makes it of the served frame. Frames are mapped straight
// from their slots, or from the plug-in's copy with --through-plugin.
class ToolReadY4m : public ::testing::TestWithParam<std::tuple<Case, Order>> {};

TEST_P(ToolReadY4m, FramesAreTheMappingOfTheServedFrames) {
    const auto [c, order] = GetParam();
    ASSERT_NE(order, Order::Random) << "the tool's random order is its own";
    std::string written;
    ASSERT_NO_FATAL_FAILURE(read_with_tool(c, order, false, &written));
    ClipInfo info;
    info.width = c.width;
    info.height = c.height;
    info.pitch = c.width * clip_pitch_unit(c.format);
    info.frame_count = FRAMES;
    info.rate = CLIP_FRAME_RATE;
    info.scale = 1;
    info.frame_bytes =
        static_cast<uint32_t>(clip_expected_slot(c.format, 0, c.width, c.height).size());
    const Y4mWriter y4m(c.format, info);
    std::string expected = y4m.stream_header();
    std::vector<uint8_t> mapped(y4m.frame_size());
    for (const int32_t frame : frame_order(order, FRAMES)) {
        y4m.convert(clip_expected_slot(c.format, frame, c.width, c.height).data(), mapped.data());
        expected += "FRAME\n";
        expected.append(mapped.begin(), mapped.end());
    }
    ASSERT_EQ(written.size(), expected.size()) << case_label(c, order);
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), written.begin());
    EXPECT_TRUE(mismatch.first == expected.end())
        << case_label(c, order) << ": differs at byte " << (mismatch.first - expected.begin());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ToolReadY4m,
                         ::testing::Combine(::testing::ValuesIn(CASES),
                                            ::testing::Values(Order::Forward, Order::Backward)),
                         param_label);

// Frames at least as large as the 1 MiB pipe `vesk read` asks for are lent
// to the pipe when the tool is asked to (--lend). Read by a
// reader that takes a little at a time with pauses, every byte must equal the
// read of the same clip in the same order into a file, where nothing is lent:
// through the plug-in (the way yuy2 and yc48 were read before they were read
// in their slots) or, for yv12, by the tool.
CHILD_ROLE(slow_reader) {
    // args: the file to write what standard input brings, 64 KiB at a time,
    // each read after a pause.
    FILE* out = std::fopen(args.at(0).c_str(), "wb");
    if (out == nullptr) return 1;
    std::vector<char> block(65536);
    for (ssize_t got; (got = read(0, block.data(), block.size())) > 0;) {
        if (std::fwrite(block.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// Every row of FORMAT_TABLE, 1024 pixels wide and tall enough for frames of
// at least the pipe's 1 MiB, the orders and raw or mapped output in turn.
struct SlowReaderCase {
    const FormatInfo* row;
    const char* order;
    bool raw;
    int width;
    int height;
};

std::vector<SlowReaderCase> slow_reader_cases() {
    constexpr uint64_t PIPE_BYTES = 1 << 20;
    constexpr const char* ORDERS[] = {"forward", "backward", "random:2"};
    std::vector<SlowReaderCase> cases;
    for (const FormatInfo& row : FORMAT_TABLE) {
        const size_t k = cases.size();
        const int width = 1024;
        int height = 2;
        while (frame_bytes_in_slot(row, uint64_t{1024} * static_cast<uint64_t>(row.pitch_unit),
                                   static_cast<uint64_t>(height)) < PIPE_BYTES)
            height += 2;
        cases.push_back({&row, ORDERS[k % 3], k % 2 == 0, width, height});
    }
    return cases;
}

TEST(ToolReadIntoAPipe, ASlowReaderGetsTheSameBytesAsAFile) {
    const std::vector<SlowReaderCase> cases = slow_reader_cases();
    // Three buffers take turns: from the fourth frame on, each is refilled.
    constexpr int SLOW_FRAMES = 6;
    for (const SlowReaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.row->read_name) + " " + c.order + (c.raw ? " raw" : ""));
        ScratchDirectory dir;
        std::string written[2];
        for (const bool into_pipe : {false, true}) {
            const std::string avu = unique_avu_file(dir), out = dir / "out", err = dir / "err";
            ServeRun server(avu, c.width, c.height, SLOW_FRAMES, 2);
            ASSERT_TRUE(server.ready());
            std::string read = std::string("'") + VESK_TOOL_PATH + "' read --quiet --format " +
                               c.row->read_name + " --order " + c.order + (c.raw ? " --raw" : "");
            std::string command;
            if (!into_pipe) {
                if (c.row->client_plugin != nullptr) read += " --through-plugin";
                command = read + " -o '" + out + "' '" + avu + "' 2>'" + err + "'";
            } else {
                // 64 KiB at a time, each after a pause: the tool is always
                // far ahead of its reader.
                command =
                    "set -o pipefail; " + read + " --lend -o - '" + avu + "' 2>'" + err + "' |";
                for (const std::string& word :
                     test_support::child_role_command("slow-reader", {out}))
                    command += " '" + word + "'";
            }
            ASSERT_EQ(run_program({"/bin/bash", "-c", command}, ms(120), "", dir / "sh.txt"), 0)
                << read_file(err) << read_file(dir / "sh.txt");
            written[into_pipe] = read_file(out);
            EXPECT_EQ(server.finish(20), 0);
            std::filesystem::remove(out);
        }
        ASSERT_FALSE(written[0].empty());
        ASSERT_EQ(written[0].size(), written[1].size());
        const auto mismatch =
            std::mismatch(written[0].begin(), written[0].end(), written[1].begin());
        EXPECT_TRUE(mismatch.first == written[0].end())
            << "differs at byte " << (mismatch.first - written[0].begin());
    }
}

// The plug-ins loaded into this process, as an editor loads them: the client
// plug-in of every row of FORMAT_TABLE that names one.
struct PluginCase {
    std::string path;
    const char* name;  // the format's --format name
    int32_t format;
    int width;
    int height;
};

std::vector<PluginCase> plugin_cases() {
    std::vector<PluginCase> cases;
    for (const FormatInfo& row : FORMAT_TABLE) {
        if (row.client_plugin == nullptr) continue;
        cases.push_back({std::string(VESK_PLUGIN_DIRECTORY) + "/" + row.client_plugin,
                         row.read_name, row.format, row.needs_even_width ? 118 : 117,
                         row.needs_even_height ? 70 : 71});
    }
    return cases;
}

class PluginRead : public ::testing::TestWithParam<std::tuple<PluginCase, Order>> {};

TEST_P(PluginRead, EveryFrameEqualsTheServedFrame) {
    const auto [c, order] = GetParam();
    LoadedPlugin plugin(c.path.c_str());
    ASSERT_NE(plugin.table(), nullptr);
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir);
    ServeRun server(avu, c.width, c.height, FRAMES, BUFFERS);
    ASSERT_TRUE(server.ready());
    INPUT_HANDLE handle = plugin.open(avu);
    ASSERT_NE(handle, nullptr);
    INPUT_INFO info;
    ASSERT_TRUE(plugin.table()->func_info_get(handle, &info));
    EXPECT_EQ(info.n, FRAMES);
    EXPECT_EQ(info.format->biWidth, c.width);
    const size_t size = info.format->biSizeImage;
    std::vector<uint8_t> buffer(size);
    for (const int32_t frame : frame_order(order, FRAMES)) {
        ASSERT_EQ(plugin.table()->func_read_video(handle, frame, buffer.data()),
                  static_cast<int>(size))
            << "frame " << frame;
        ASSERT_TRUE(buffer == clip_expected_slot(c.format, frame, c.width, c.height))
            << "frame " << frame;
    }
    plugin.table()->func_close(handle);
    EXPECT_EQ(server.finish(20), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPlugin, PluginRead,
    ::testing::Combine(::testing::ValuesIn(plugin_cases()),
                       ::testing::Values(Order::Forward, Order::Backward, Order::Random)),
    [](const auto& info) {
        std::string label =
            std::string(std::get<0>(info.param).name) + "_" + order_name(std::get<1>(info.param));
        std::replace_if(
            label.begin(), label.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return label;
    });

}  // namespace
