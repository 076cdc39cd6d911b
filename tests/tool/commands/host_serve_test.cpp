// `vesk serve` tried as a new user would: the built tool run as a process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "common/section_layout.h"
#include "settings/server_settings.h"

using namespace test_support;

namespace {

// The exit wait is in milliseconds and goes to ChildProcess::wait and read_line. The start timeout
// bounds the polling in wait_until_serving.
constexpr int EXIT_TIMEOUT_MS = 30000;
constexpr auto SERVE_START_TIMEOUT = std::chrono::seconds(30);

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Truncates and writes exactly size bytes, so a size of 0 leaves an empty file.
void write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Each test gets a fresh temporary directory with its own config directory, handed to the tool as
// VESK_CONFIG_DIR, so settings are read and written there. name_ is both the marker file's base
// name and the name of the served section.
class HostServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("host-serve");
        ASSERT_FALSE(directory_.empty());
        config_dir_ = directory_ + "/config";
        ASSERT_EQ(mkdir(config_dir_.c_str(), 0700), 0);
        // The test's name goes into the name so that tests do not meet each other's section. The
        // section is opened by this same base name.
        name_ =
            unique_file_name(std::string("hostserve-") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                             ".avu");
        savefile_ = directory_ + "/" + name_;
    }
    // Removes the config directory, the markers and every output with it.
    void TearDown() override { remove_tree(directory_); }

    bool start_vesk(ChildProcess& child, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {VESK_TOOL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.start(argv, {"VESK_CONFIG_DIR=" + config_dir_});
    }
    // Runs the tool to its end; its exit status.
    int run_vesk(ChildProcess& child, const std::vector<std::string>& arguments) {
        // -1 when the tool cannot be started or does not end within EXIT_TIMEOUT_MS. Exit codes
        // are never negative, so -1 stays distinct from them. Input is closed first so the tool
        // sees end of input instead of waiting on it.
        if (!start_vesk(child, arguments)) return -1;
        int status = -1;
        child.close_input();
        return child.wait(EXIT_TIMEOUT_MS, status) ? status : -1;
    }
    // Waits until the marker file and the section both exist: the run waits
    // for a client. The section stays open in `held` when asked.
    bool wait_until_serving(ChildProcess& child, const std::string& savefile,
                            const std::string& name) {
        // Polls every 20 ms until the start timeout runs out.
        const auto deadline = std::chrono::steady_clock::now() + SERVE_START_TIMEOUT;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // A zero timeout makes this a non-blocking check. A tool that has already exited will
            // never serve, so this returns at once rather than waiting 30 s.
            if (child.wait(0, status)) return false;  // it ended instead
            // The marker is made last, and a file that was there before
            // (a forced export) counts only once it has been emptied.
            struct stat marker {};
            if (stat(savefile.c_str(), &marker) == 0 && marker.st_size == 0) {
                // Opened only to prove the section exists, then closed at once.
                HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
                if (mapping != nullptr) {
                    CloseHandle(mapping);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The slot count in the header of the run serving `name`; -1 when not found.
    int32_t served_slot_count(const std::string& name) {
        // Maps the whole section (a size of 0 maps all of it) and reads slot_count from the
        // SectionHeader at its start. The tests expect it to equal the buffer count in use: 6 by
        // default, 4 from the stored settings, 3 from --buffers.
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
        if (mapping == nullptr) return -1;
        int32_t count = -1;
        if (auto* header =
                static_cast<SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
            count = header->slot_count;
            UnmapViewOfFile(header);
        }
        CloseHandle(mapping);
        return count;
    }
    // The settings file that serve reads and rewrites inside the test's config directory.
    std::string settings_path() const { return config_dir_ + "/vesk_srv.settings"; }

    std::string directory_;
    std::string config_dir_;
    std::string name_;
    std::string savefile_;
};

TEST_F(HostServeTest, HelpDescribesTheCommand) {
    ChildProcess child;
    ASSERT_TRUE(start_vesk(child, {"serve", "--help"}));
    child.close_input();
    std::string text;
    // Collects stdout line by line until the output ends or a read times out. The status is
    // checked only after that.
    for (std::string line; child.read_line(line, EXIT_TIMEOUT_MS);) text += line + "\n";
    int status = -1;
    ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status));
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("usage: vesk serve [options] OUT.avu"), std::string::npos) << text;
    for (const char* option :
         {"--size", "--frames", "--rate", "--buffers", "--no-sse2", "--no-mmx", "--plugins"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_EQ(child.error_output(), "");
}

TEST_F(HostServeTest, BadOptionsGiveOneLineAndExitCode2) {
    // Every case is a usage error. An output is missing, or there are two, or an option value is
    // out of range or malformed (--buffers 0 and 33, a size with no height, a zero rate or frame
    // count). Each must give exit code 2 and exactly one "vesk serve: " line.
    const std::vector<std::vector<std::string>> cases = {
        {"serve"},
        {"serve", "--buffers", "0", savefile_},
        {"serve", "--buffers", "33", savefile_},
        {"serve", "--buffers", "six", savefile_},
        {"serve", "--size", "1920", savefile_},
        {"serve", "--size", "0x1080", savefile_},
        {"serve", "--rate", "0/1", savefile_},
        {"serve", "--frames", "-1", savefile_},
        // An empty clip would be served to no one, forever.
        {"serve", "--frames", "0", savefile_},
        {"serve", "--input", "-", "--frames", "0", savefile_},
        {"serve", "--frames"},
        {"serve", "--bogus", savefile_},
        {"serve", "--no-mmx=1", savefile_},
        {"serve", savefile_, savefile_ + "2"},
    };
    for (const auto& arguments : cases) {
        ChildProcess child;
        EXPECT_EQ(run_vesk(child, arguments), 2) << arguments.back();
        const std::vector<std::string> lines = lines_of(child.error_output());
        ASSERT_EQ(lines.size(), 1u) << child.error_output();
        EXPECT_EQ(lines[0].rfind("vesk serve: ", 0), 0u) << lines[0];
        // savefile_ is shared by every case, so a marker left by any case would fail all the later
        // ones.
        EXPECT_FALSE(file_exists(savefile_));
    }
}

TEST_F(HostServeTest, MissingPluginIsOneLineAndNonZero) {
    ChildProcess child;
    // The options are valid here, so the failure is exit 1 rather than 2. The message names the
    // exact file looked for, vesk_srv.auo inside --plugins.
    const std::string empty_dir = directory_ + "/no-plugins";
    ASSERT_EQ(mkdir(empty_dir.c_str(), 0700), 0);
    EXPECT_EQ(run_vesk(child, {"serve", "--plugins", empty_dir, savefile_}), 1);
    const std::vector<std::string> lines = lines_of(child.error_output());
    ASSERT_EQ(lines.size(), 1u) << child.error_output();
    EXPECT_EQ(lines[0], "vesk serve: cannot find the plug-in " + empty_dir + "/vesk_srv.auo");
    EXPECT_FALSE(file_exists(savefile_));
}

TEST_F(HostServeTest, ModuleWithoutTheTableIsOneLineAndNonZero) {
    const std::string plugin_dir = directory_ + "/wrong-plugin";
    ASSERT_EQ(mkdir(plugin_dir.c_str(), 0700), 0);
    // A module that is not the plug-in is copied under the plug-in's file name, so it is found and
    // loaded but lacks the export.
    std::filesystem::copy_file(NOT_A_PLUGIN_PATH, plugin_dir + "/vesk_srv.auo");
    ChildProcess child;
    EXPECT_EQ(run_vesk(child, {"serve", "--plugins", plugin_dir, savefile_}), 1);
    const std::vector<std::string> lines = lines_of(child.error_output());
    ASSERT_EQ(lines.size(), 1u) << child.error_output();
    EXPECT_EQ(lines[0],
              "vesk serve: " + plugin_dir + "/vesk_srv.auo does not export GetOutputPluginTable");
}

// Ctrl+C and SIGTERM both end a waiting serve like the user's abort.
TEST_F(HostServeTest, WaitsAndEndsOnASignalLeavingNothingBehind) {
    // Each signal gets its own name, prefixed with the signal number, so the second run cannot
    // meet anything left by the first.
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string name = std::to_string(signal_number) + "-" + name_;
        const std::string savefile = directory_ + "/" + name;
        ChildProcess child;
        ASSERT_TRUE(start_vesk(child, {"serve", "--size", "320x240", "--frames", "20", savefile}));
        ASSERT_TRUE(wait_until_serving(child, savefile, name)) << child.error_output();
        // While serving, three objects carry the name. After the exit none may remain, and the
        // section can no longer be opened.
        EXPECT_EQ(shared_objects_named(name).size(),
                  3u);  // the section, the event and the client mutex
        EXPECT_EQ(served_slot_count(name), 6);

        ASSERT_TRUE(child.signal(signal_number));
        int status = -1;
        ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status)) << child.error_output();
        // Aborted, as a shell reports an interrupted program: a script tells
        // it from an export a client finished.
        EXPECT_EQ(status, 130) << child.error_output();
        EXPECT_FALSE(file_exists(savefile));
        EXPECT_TRUE(shared_objects_named(name).empty());
        EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
        const std::vector<std::string> lines = lines_of(child.error_output());
        // The kernels' instruction sets, said once the plug-in serves.
        ASSERT_EQ(lines.size(), 3u) << child.error_output();
        EXPECT_EQ(lines[0].rfind("vesk serve: using cpu capabilities: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[1].find("serving " + savefile), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "vesk serve: aborted, 0 frames delivered");
    }
}

// The count at the end is what the reader took, not what read-ahead prepared:
// with six buffers the server converts several frames ahead of a reader that
// takes one.
TEST_F(HostServeTest, EndedLineCountsTheFramesTheReaderTook) {
    // The ranges are inclusive: "0:0" is one frame and "3:7" is five. "0:" runs to the clip's end,
    // which is all 20 of --frames.
    const struct {
        const char* range;
        const char* ended;
    } cases[] = {
        {"0:0", "vesk serve: ended, 1 frame delivered"},
        {"3:7", "vesk serve: ended, 5 frames delivered"},
        {"0:", "vesk serve: ended, 20 frames delivered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        ChildProcess server;
        ASSERT_TRUE(start_vesk(server, {"serve", "--size", "64x48", "--frames", "20", savefile_}));
        ASSERT_TRUE(wait_until_serving(server, savefile_, name_)) << server.error_output();
        ChildProcess reader;
        // One output for every case, replaced each time.
        EXPECT_EQ(run_vesk(reader, {"read", "--quiet", "--range", c.range, "--force", "-o",
                                    directory_ + "/out.y4m", savefile_}),
                  0)
            << reader.error_output();
        int status = -1;
        ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, status)) << server.error_output();
        EXPECT_EQ(status, 0) << server.error_output();
        const std::vector<std::string> lines = lines_of(server.error_output());
        // The third line is the ended line, after the capabilities and serving lines.
        ASSERT_EQ(lines.size(), 3u) << server.error_output();
        EXPECT_EQ(lines[2], c.ended);
    }
}

// A clip the section cannot hold is refused before the export, with the
// reason, and nothing claims to serve it; so is an output directory that is
// missing, with the plug-in's own reason.
TEST_F(HostServeTest, AnExportThatCannotBeServedSaysWhyAndNeverThatItServes) {
    // Each case must fail with exit 1 and a single line holding every expected part. That line
    // must never say it serves, and no marker may be left.
    const struct {
        std::vector<std::string> options;
        std::string path;
        std::vector<std::string> expected;  // each in the one line
    } cases[] = {
        {{"--size", "65536x65536"},
         savefile_,
         {"a 65536x65536 clip with 6 buffers needs a serving section of 154618825472 bytes",
          "at most 4294967295", "use a smaller frame"}},
        {{"--size", "20000x20000", "--buffers", "8"},
         savefile_,
         {"a 20000x20000 clip with 8 buffers", "use fewer --buffers or a smaller frame"}},
        {{"--size", "64x48"},
         directory_ + "/missing/clip.avu",
         {directory_ + "/missing/clip.avu", "cannot find the path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> arguments = {"serve"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.path);
        ChildProcess child;
        EXPECT_EQ(run_vesk(child, arguments), 1) << child.error_output();
        const std::vector<std::string> lines = lines_of(child.error_output());
        ASSERT_EQ(lines.size(), 1u) << child.error_output();
        for (const std::string& part : c.expected)
            EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("vesk serve: serving"), std::string::npos) << lines[0];
        EXPECT_FALSE(file_exists(c.path));
    }
}

// Every stream says it is limited range, and is: the test pattern holds
// black and white (the ramp, the stamp), which each mapping must put at the
// limited range's ends and never beyond, whatever layout the server converts
// from (YC48, YUY2 or RGB24).
TEST_F(HostServeTest, EveryFormatsStreamIsTheLimitedRangeItSays) {
    // Chroma plane sizes for 64x48: yuy2 halves the width (32x48), yv12 halves both sides (32x24),
    // and rgb24 and yc48 keep full size. The yc48 bounds are the 8-bit ones times 256: 16 → 4096,
    // 235 → 60160, 240 → 61440.
    const struct {
        const char* format;
        int sample_bytes;             // 1, or 2 for 16-bit little-endian
        size_t chroma_samples;        // per plane, for 64 x 48
        int black, white, low, high;  // Y's ends, and every plane's bounds
    } cases[] = {
        {"yuy2", 1, 32 * 48, 16, 235, 16, 240},
        {"yv12", 1, 32 * 24, 16, 235, 16, 240},
        {"yv12-interlaced", 1, 32 * 24, 16, 235, 16, 240},
        {"rgb24", 1, 64 * 48, 16, 235, 16, 240},
        {"rgb24-flipped", 1, 64 * 48, 16, 235, 16, 240},
        {"yc48", 2, 64 * 48, 4096, 60160, 4096, 61440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ChildProcess server;
        ASSERT_TRUE(start_vesk(
            server, {"serve", "--quiet", "--size", "64x48", "--frames", "1", savefile_}));
        ASSERT_TRUE(wait_until_serving(server, savefile_, name_)) << server.error_output();
        const std::string out = directory_ + "/range.y4m";
        ChildProcess reader;
        ASSERT_EQ(run_vesk(reader, {"read", "--quiet", "--format", c.format, "--force", "-o", out,
                                    savefile_}),
                  0)
            << reader.error_output();
        int status = -1;
        ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, status));
        const std::vector<uint8_t> bytes = read_file(out);
        const std::string text(bytes.begin(), bytes.end());
        const size_t header_end = text.find('\n');
        ASSERT_NE(header_end, std::string::npos);
        EXPECT_NE(text.substr(0, header_end).find(" XCOLORRANGE=LIMITED"), std::string::npos)
            << text.substr(0, header_end);
        const size_t luma = 64 * 48;
        const size_t samples = luma + 2 * c.chroma_samples;
        // The samples start after the header's newline and the 6 bytes of "FRAME\n".
        const size_t first = header_end + 1 + 6;  // after "FRAME\n"
        // An exact size: one frame of samples and nothing after it.
        ASSERT_EQ(bytes.size(), first + samples * static_cast<size_t>(c.sample_bytes));
        ASSERT_EQ(text.substr(header_end + 1, 6), "FRAME\n");
        int luma_low = 65535, luma_high = 0, low = 65535, high = 0;
        for (size_t i = 0; i < samples; ++i) {
            const uint8_t* at = bytes.data() + first + i * static_cast<size_t>(c.sample_bytes);
            // 16-bit samples are little-endian, so the low byte comes first.
            const int value = c.sample_bytes == 1 ? at[0] : at[0] | at[1] << 8;
            low = std::min(low, value);
            high = std::max(high, value);
            if (i < luma) {
                luma_low = std::min(luma_low, value);
                luma_high = std::max(luma_high, value);
            }
        }
        // Luma must reach exactly black and white, because the pattern holds both. Every plane's
        // samples must stay within low to high.
        EXPECT_EQ(luma_low, c.black);
        EXPECT_EQ(luma_high, c.white);
        EXPECT_GE(low, c.low);
        EXPECT_LE(high, c.high);
    }
}

TEST_F(HostServeTest, StoredSettingsAreHandedOverAndOptionsDoNotChangeThem) {
    // Zero-initialised, so the fields not set here are all zero.
    ServerSettings stored = {};
    stored.buffer_count = 4;
    stored.use_sse2 = 1;
    stored.use_mmx = 1;
    // No terminator inside: the plug-in cuts the text to 1023 bytes.
    std::memset(stored.command_line, 'c', sizeof stored.command_line);
    write_file(settings_path(), &stored, sizeof stored);

    // Serves with the stored settings plus `options`, reads the slot count while serving, then
    // interrupts. The count is returned only when the exit is the abort status 130, and -1
    // otherwise.
    const auto serve_and_stop = [&](const std::vector<std::string>& options) {
        ChildProcess child;
        std::vector<std::string> arguments = {"serve", "--quiet", "--size", "64x48"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(savefile_);
        if (!start_vesk(child, arguments) || !wait_until_serving(child, savefile_, name_))
            return -1;
        const int32_t count = served_slot_count(name_);
        child.signal(SIGINT);
        int status = -1;
        return child.wait(EXIT_TIMEOUT_MS, status) && status == 130 ? count : -1;
    };
    // With no options the stored 4 buffers decide the slot count.
    EXPECT_EQ(serve_and_stop({}), 4);
    // The plug-in keeps the strings terminated; the file follows what it holds.
    ServerSettings mended = stored;
    // The expected file after the first run: the stored bytes with the last byte of command_line
    // set to zero.
    mended.command_line[sizeof mended.command_line - 1] = '\0';
    const std::vector<uint8_t> after_first = read_file(settings_path());
    // The whole file, 1800 bytes, is compared with the mended struct.
    ASSERT_EQ(after_first.size(), 1800u);
    EXPECT_EQ(std::memcmp(after_first.data(), &mended, 1800), 0);

    // Options set this run's slot count to 3, but the file must stay byte for byte as the first
    // run left it.
    EXPECT_EQ(serve_and_stop({"--buffers", "3", "--no-sse2", "--no-mmx"}), 3);
    EXPECT_EQ(read_file(settings_path()), after_first);
}

TEST_F(HostServeTest, SettingsFileOfTheWrongSizeIsWarnedAboutAndDefaultsServe) {
    // One byte short of the 1800 the settings file holds, filled with a non-zero byte.
    const std::vector<uint8_t> broken(1799, 0x07);
    write_file(settings_path(), broken.data(), broken.size());
    ChildProcess child;
    ASSERT_TRUE(start_vesk(child, {"serve", "--quiet", "--size", "64x48", savefile_}));
    ASSERT_TRUE(wait_until_serving(child, savefile_, name_)) << child.error_output();
    // The wrong-size file is ignored, so the default 6 buffers serve.
    EXPECT_EQ(served_slot_count(name_), 6);
    child.signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status));
    EXPECT_EQ(status, 130);
    const std::vector<std::string> lines = lines_of(child.error_output());
    // With --quiet the warning is the only line, and it names the size found, 1799.
    ASSERT_EQ(lines.size(), 1u) << child.error_output();
    EXPECT_NE(lines[0].find("warning"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("1799"), std::string::npos) << lines[0];
    EXPECT_EQ(read_file(settings_path()), broken);  // left for the user to mend
}

TEST_F(HostServeTest, RelativeOutputPathIsMadeAbsolute) {
    ChildProcess child;
    // Run from the test directory with a bare name. The path checked as served is
    // directory_/name_.
    child.working_directory = directory_;
    ASSERT_TRUE(start_vesk(child, {"serve", "--size", "64x48", name_}));
    ASSERT_TRUE(wait_until_serving(child, savefile_, name_)) << child.error_output();
    child.signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status));
    EXPECT_EQ(status, 130);
    EXPECT_NE(child.error_output().find("serving " + savefile_), std::string::npos)
        << child.error_output();
    // After the interrupt the absolute path's marker is gone as well.
    EXPECT_FALSE(file_exists(savefile_));
}

// The plug-in's box in English, its own words kept after it; with --force
// over a file with content too, which is left as it was.
TEST_F(HostServeTest, NameInUseIsReportedAndExitsNonZero) {
    // Takes the export's name first, as another export would, and holds it across both runs. It is
    // closed only after the loop.
    HANDLE squatter =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name_.c_str());
    ASSERT_NE(squatter, nullptr);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "a new path");
        // In the --force run the path already holds content. The export still fails, and the file
        // must be left as it was.
        if (force) write_file(savefile_, "kept", 4);
        std::vector<std::string> args{"serve", "--quiet", "--size", "64x48", savefile_};
        // --force goes right after "serve", ahead of the other options.
        if (force) args.insert(args.begin() + 1, "--force");
        ChildProcess child;
        EXPECT_EQ(run_vesk(child, args), 1);
        const std::vector<std::string> lines = lines_of(child.error_output());
        ASSERT_EQ(lines.size(), 1u) << child.error_output();
        EXPECT_NE(lines[0].find("このファイル名は既に利用されています"), std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[0],
                  "vesk serve: Error: a file of this name is already being served, by another "
                  "export or to a reader that still holds an earlier one "
                  "(このファイル名は既に利用されています)");
        // Without --force nothing is created. With it, the file written beforehand stays.
        EXPECT_EQ(file_exists(savefile_), force);
    }
    CloseHandle(squatter);
    // The four bytes are still there once the name is free again.
    EXPECT_EQ(read_file(savefile_), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
}

// The progress line, rewritten at most twice a second, ends on the frames
// the reader took, the count of the line after it; one frame is "1 frame".
TEST_F(HostServeTest, ProgressLineEndsOnTheCountDelivered) {
    // 1 and 60 frames check the singular "1 frame" and the plural. The rate in the serving line is
    // the one the tool uses when no --rate is given.
    const struct {
        const char* frames;
        const char* serving;
        const char* last_state;
        const char* ended;
    } cases[] = {
        {"1", "(64x48, 1 frame at 30000/1001)", "\rFrame: 1/1 (",
         "vesk serve: ended, 1 frame delivered"},
        {"60", "(64x48, 60 frames at 30000/1001)", "\rFrame: 60/60 (",
         "vesk serve: ended, 60 frames delivered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        ChildProcess server;
        ASSERT_TRUE(start_vesk(
            server, {"serve", "--progress", "--size", "64x48", "--frames", c.frames, savefile_}));
        ASSERT_TRUE(wait_until_serving(server, savefile_, name_)) << server.error_output();
        ChildProcess reader;
        EXPECT_EQ(run_vesk(reader, {"read", "--quiet", "--force", "-o", directory_ + "/out.y4m",
                                    savefile_}),
                  0)
            << reader.error_output();
        int status = -1;
        ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, status)) << server.error_output();
        EXPECT_EQ(status, 0) << server.error_output();
        const std::string err = server.error_output();
        EXPECT_NE(err.find(c.serving), std::string::npos) << err;
        const size_t ended = err.find(c.ended);
        ASSERT_NE(ended, std::string::npos) << err;
        // The last '\r' before the ended line starts the final progress state, which must be the
        // full count, as in "Frame: 60/60 (".
        const size_t last = err.rfind('\r', ended);
        ASSERT_NE(last, std::string::npos) << err;
        EXPECT_EQ(err.compare(last, std::strlen(c.last_state), c.last_state), 0)
            << err.substr(last);
        // The progress line is closed by a newline placed right before the ended line, not by a
        // later rewrite.
        EXPECT_EQ(err.find('\n', last), ended - 1) << "the progress line ends just before";
    }
}

// The frames reach a client whole and in their places: `vesk read` through
// each client plug-in, and every frame's stamp row names its own number.
TEST_F(HostServeTest, ServedFramesCarryTheirNumbersThroughAClient) {
    constexpr int WIDTH = 128;
    constexpr int HEIGHT = 72;
    constexpr int FRAMES = 40;
    struct Case {
        const char* format;
        int bytes_per_pixel;
    };
    for (const Case c : {Case{"yuy2", 2}, Case{"yc48", 6}}) {
        const std::string name = std::string(c.format) + "-" + name_;
        const std::string savefile = directory_ + "/" + name;
        const std::string output = directory_ + "/" + c.format + ".raw";
        ChildProcess server;
        ASSERT_TRUE(start_vesk(
            server, {"serve", "--quiet", "--size", "128x72", "--frames", "40", savefile}));
        ASSERT_TRUE(wait_until_serving(server, savefile, name)) << server.error_output();
        ChildProcess reader;
        // --raw writes frames with no header, so the file is 40 frames of one fixed size.
        EXPECT_EQ(run_vesk(reader, {"read", "--quiet", "--format", c.format, "--raw", "-o", output,
                                    savefile}),
                  0)
            << reader.error_output();
        int status = -1;
        ASSERT_TRUE(server.wait(EXIT_TIMEOUT_MS, status)) << server.error_output();
        EXPECT_EQ(status, 0) << server.error_output();
        EXPECT_FALSE(file_exists(savefile));

        const std::vector<uint8_t> frames = read_file(output);
        // The row pitch is derived from the file size and may exceed width × bytes per pixel.
        ASSERT_EQ(frames.size() % (FRAMES * HEIGHT), 0u) << frames.size();
        const size_t frame_size = frames.size() / FRAMES;
        const size_t pitch = frame_size / HEIGHT;
        ASSERT_GE(pitch, static_cast<size_t>(WIDTH * c.bytes_per_pixel));
        // 128 / 32 = 4, kept even by & ~1. Bit b is read at x = 4b + 2, the middle of its cell,
        // across row 0.
        const int cell = (WIDTH / 32) & ~1;
        for (int frame = 0; frame < FRAMES; ++frame) {
            const uint8_t* row = frames.data() + frame_size * frame;  // image row 0
            uint32_t stamp = 0;
            for (int bit = 0; bit < 32; ++bit) {
                const size_t x = static_cast<size_t>(bit * cell + cell / 2);
                int luma = 0;
                if (c.bytes_per_pixel == 2) {
                    // In yuy2 each pixel's luma is at byte 2x.
                    luma = row[2 * x];
                } else {
                    int16_t y;
                    std::memcpy(&y, row + 6 * x, 2);
                    // yc48's Y is a signed 16-bit value first in each 6-byte pixel, scaled so 4096
                    // reads as 255. The threshold 128 then splits black from white.
                    luma = y * 255 / 4096;
                }
                // The first bit is the most significant, and the 32 bits must spell the frame's
                // own index.
                stamp = stamp << 1 | (luma > 128 ? 1u : 0u);
            }
            EXPECT_EQ(stamp, static_cast<uint32_t>(frame)) << c.format;
        }
    }
}

// The output path as a save dialog judges it: a new name, an empty file, or
// (with --force) a file with content; anything else is refused with one line
// before anything is created, and nothing at the path or elsewhere changes.
enum class OutputAt { Nothing, EmptyFile, NonEmptyFile, LinkToUserFile, Fifo, Directory, Device };

// One state of the output path before serve runs, and whether --force is given.
struct OutputCase {
    const char* label;
    OutputAt at_path;
    bool force;
    const char* refusal;  // in the one line of a refusal; null: served
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.label;
}

// Only a missing path, an empty file, or a non-empty file with --force is served. --force does not
// get a symbolic link, a FIFO, a directory or a device served.
const OutputCase OUTPUT_CASES[] = {
    {"missing", OutputAt::Nothing, false, nullptr},
    {"empty_file", OutputAt::EmptyFile, false, nullptr},
    {"non_empty_file", OutputAt::NonEmptyFile, false, "exists and is not empty"},
    {"non_empty_file_forced", OutputAt::NonEmptyFile, true, nullptr},
    {"symlink_to_a_file_of_the_user", OutputAt::LinkToUserFile, false, "is a symbolic link"},
    {"symlink_forced", OutputAt::LinkToUserFile, true, "is a symbolic link"},
    {"fifo", OutputAt::Fifo, false, "is a FIFO"},
    {"directory", OutputAt::Directory, true, "is a directory"},
    {"device", OutputAt::Device, true, "is a device"},
};

class HostServeOutputTest : public HostServeTest,
                            public ::testing::WithParamInterface<OutputCase> {};

TEST_P(HostServeOutputTest, OnlyANewOrEmptyOrForcedFileIsServed) {
    const OutputCase& c = GetParam();
    // The symbolic link's target: its bytes are checked after every case.
    const std::string user_file = directory_ + "/clip.y4m";
    const std::string user_text = "YUV4MPEG2 W2 H2 F1:1\nFRAME\n......";
    write_file(user_file, user_text.data(), user_text.size());
    // The test's own name holds a '/' here; the case label does not.
    std::string savefile =
        directory_ + "/" + unique_file_name(std::string("output-") + c.label, ".avu");
    std::string earlier = "an earlier export's bytes";
    switch (c.at_path) {
        case OutputAt::Nothing:
            break;
        case OutputAt::EmptyFile:
            write_file(savefile, "", 0);
            break;
        case OutputAt::NonEmptyFile:
            write_file(savefile, earlier.data(), earlier.size());
            break;
        case OutputAt::LinkToUserFile:
            ASSERT_EQ(symlink(user_file.c_str(), savefile.c_str()), 0);
            break;
        case OutputAt::Fifo:
            ASSERT_EQ(mkfifo(savefile.c_str(), 0600), 0);
            break;
        case OutputAt::Directory:
            ASSERT_EQ(mkdir(savefile.c_str(), 0700), 0);
            break;
        case OutputAt::Device:
            // A device is met through the existing /dev/null rather than made in the directory.
            savefile = "/dev/null";
            break;
    }
    struct stat before {};
    // Taken before serve runs, so a refusal can be checked to leave mode, inode and size as they
    // were.
    const bool existed = lstat(savefile.c_str(), &before) == 0;

    std::vector<std::string> arguments = {"serve", "--size", "64x48", "--frames", "5"};
    if (c.force) arguments.push_back("--force");
    arguments.push_back(savefile);
    ChildProcess child;
    if (c.refusal != nullptr) {
        EXPECT_EQ(run_vesk(child, arguments), 1);
        const std::vector<std::string> lines = lines_of(child.error_output());
        ASSERT_EQ(lines.size(), 1u) << child.error_output();
        EXPECT_NE(lines[0].find(savefile), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
        struct stat after {};
        // lstat examines the link itself, not its target. An unchanged inode shows the path was
        // not replaced.
        ASSERT_EQ(lstat(savefile.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        if (c.at_path == OutputAt::NonEmptyFile) {
            const std::vector<uint8_t> kept = read_file(savefile);
            EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
        }
    } else {
        // The section is named by the path's base name.
        const std::string name = savefile.substr(savefile.rfind('/') + 1);
        ASSERT_TRUE(start_vesk(child, arguments));
        ASSERT_TRUE(wait_until_serving(child, savefile, name)) << child.error_output();
        // While serving, the marker is empty even when a non-empty file was there before under
        // --force.
        EXPECT_EQ(read_file(savefile).size(), 0u);
        ASSERT_TRUE(child.signal(SIGTERM));
        int status = -1;
        ASSERT_TRUE(child.wait(EXIT_TIMEOUT_MS, status)) << child.error_output();
        EXPECT_EQ(status, 130) << child.error_output();
        // On abort the marker is removed, even a file that existed before the run.
        EXPECT_FALSE(file_exists(savefile)) << (existed ? "the taken-over file stays" : "");
    }
    // In every case the user's file is unchanged, including when the path was a link to it.
    const std::vector<uint8_t> user_bytes = read_file(user_file);
    EXPECT_EQ(std::string(user_bytes.begin(), user_bytes.end()), user_text);
}

// Each case's label becomes its test name, so a failure names the path state.
INSTANTIATE_TEST_SUITE_P(PathCases, HostServeOutputTest, ::testing::ValuesIn(OUTPUT_CASES),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
