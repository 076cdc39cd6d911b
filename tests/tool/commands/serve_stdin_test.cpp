// `vesk serve --input - --frames N` against a producer that is short or
// stalls, and interrupted at each stage: the built tool as a process, fed
// through a pipe the test holds, read by `vesk read` as a process. The serve
// reads its standard input on a thread of its own, so its serving thread
// always answers the reader and the user.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "common/section_layout.h"

using namespace test_support;

namespace {

constexpr int WIDTH = 16;
constexpr int HEIGHT = 8;
constexpr size_t FRAME_BYTES = WIDTH * HEIGHT * 2;  // 4:2:2, 8 bits
// Generous: every wait below is for an event, never for speed.
constexpr int EXIT_MS = 30000;

std::string clip_header() {
    return "YUV4MPEG2 W" + std::to_string(WIDTH) + " H" + std::to_string(HEIGHT) + " F25:1 C422\n";
}

std::string clip_frames(int count) {
    std::string out;
    for (int frame = 0; frame < count; ++frame) {
        out += "FRAME\n";
        for (size_t i = 0; i < FRAME_BYTES; ++i)
            out.push_back(static_cast<char>(16 + (frame * 37 + static_cast<int>(i)) % 200));
    }
    return out;
}

// The frames of a YUV4MPEG2 file `vesk read --format yuy2` wrote; -1 when it
// is not whole frames after one header.
long frames_in(const std::string& path) {
    const std::string bytes = read_file(path);
    const size_t header_end = bytes.find('\n');
    if (header_end == std::string::npos) return -1;
    const size_t rest = bytes.size() - header_end - 1;
    const size_t frame = 6 + FRAME_BYTES;
    return rest % frame == 0 ? static_cast<long>(rest / frame) : -1;
}

// Whether the process catches `signal_number` (its handler is installed),
// from /proc: the moment an interrupt reaches the tool's own handling.
bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal_number - 1) & 1) != 0;
    }
    return false;
}

std::string last_line(const std::string& text) {
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    return last;
}

class ServeStdinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        name_ = unique_file_name("stdin", ".avu");
        savefile_ = scratch_ / name_;
    }

    std::vector<std::string> environment() const {
        return {"VESK_CONFIG_DIR=" + (scratch_ / "config")};
    }
    // `vesk serve --quiet`'s lines are only errors; these tests read its
    // "ended" and "aborted" lines, so it is not quiet.
    bool start_serve(ChildProcess& serve, int frames) {
        return serve.start(
            {VESK_TOOL, "serve", "--input", "-", "--frames", std::to_string(frames), savefile_},
            environment());
    }
    bool serving() const {
        if (!file_exists(savefile_)) return false;
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name_.c_str());
        if (mapping == nullptr) return false;
        CloseHandle(mapping);
        return true;
    }
    // A client has connected: the section's header names its format.
    bool client_connected() const {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name_.c_str());
        if (mapping == nullptr) return false;
        bool connected = false;
        if (auto* header =
                static_cast<const SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))) {
            connected = header->format != 0;
            UnmapViewOfFile(header);
        }
        CloseHandle(mapping);
        return connected;
    }
    // Runs `vesk read` over the range to its end; its exit status.
    int read_range(const std::string& range, const std::string& output) {
        ChildProcess reader;
        if (!reader.start({VESK_TOOL, "read", "--quiet", "--format", "yuy2", "--range", range, "-o",
                           output, savefile_},
                          environment()))
            return -1;
        reader.close_input();
        const int status = reader.wait_exit(EXIT_MS);
        reader_errors_ = reader.error_output();
        return status;
    }
    void expect_nothing_left() const {
        EXPECT_FALSE(file_exists(savefile_)) << "the marker stays";
        EXPECT_EQ(shared_objects_named(name_), std::vector<std::string>{});
    }

    ScratchDirectory scratch_;
    std::string name_;
    std::string savefile_;
    std::string reader_errors_;
};

// A pipe shorter than its count: the frames it holds are served, whatever
// read-ahead asked for beyond them; a missing frame fails only when the
// reader asks for it, and says why.
TEST_F(ServeStdinTest, FramesThatArrivedAreReadFromAShortPipe) {
    const struct {
        const char* range;
        int read_status;  // 0, or -2: any failure
        long frames;      // in the reader's output when it succeeded
        int serve_status;
        const char* serve_says;  // in the serve's last line
    } cases[] = {
        {"0:3", 0, 4, 0, "vesk serve: ended, 4 frames delivered"},
        {"0:4", 0, 5, 0, "vesk serve: ended, 5 frames delivered"},
        {"3:7", -2, 0, 1,
         "standard input: frame 5: the stream ended after 5 frames, 10 were announced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        ChildProcess serve;
        ASSERT_TRUE(start_serve(serve, 10));
        ASSERT_TRUE(serve.write_all(clip_header() + clip_frames(5)));
        serve.close_input();
        ASSERT_TRUE(wait_until([&] { return serving(); })) << serve.error_output();
        // A new file each time: `vesk read` replaces none without --force.
        const std::string output = scratch_ / unique_file_name("out", ".y4m");
        const int status = read_range(c.range, output);
        if (c.read_status == 0) {
            EXPECT_EQ(status, 0) << reader_errors_;
            EXPECT_EQ(frames_in(output), c.frames);
        } else {
            EXPECT_NE(status, 0) << "frames 5 to 7 never came";
        }
        const int served = serve.wait_exit(EXIT_MS);
        EXPECT_EQ(served, c.serve_status) << serve.error_output();
        EXPECT_NE(last_line(serve.error_output()).find(c.serve_says), std::string::npos)
            << serve.error_output();
        expect_nothing_left();
    }
}

// A producer that stalls after three frames: they are read, and the
// reader's close ends the serve while the pipe stays open and silent.
TEST_F(ServeStdinTest, TheReadersCloseEndsAServeWhoseProducerStalls) {
    ChildProcess serve;
    ASSERT_TRUE(start_serve(serve, 10));
    ASSERT_TRUE(serve.write_all(clip_header() + clip_frames(3)));
    ASSERT_TRUE(wait_until([&] { return serving(); })) << serve.error_output();
    const std::string output = scratch_ / "out.y4m";
    EXPECT_EQ(read_range("0:2", output), 0) << reader_errors_;
    EXPECT_EQ(frames_in(output), 3);
    // The pipe is still open: only the reader's close can end the serve.
    int status = -1;
    ASSERT_TRUE(serve.wait(EXIT_MS, status)) << "still serving after the reader closed";
    EXPECT_EQ(status, 0) << serve.error_output();
    EXPECT_EQ(last_line(serve.error_output()), "vesk serve: ended, 3 frames delivered");
    expect_nothing_left();
    serve.close_input();
}

// SIGTERM at each stage, once or twice in a row: the serve ends as the
// user's abort, with its line and exit 130, and leaves nothing behind.
TEST_F(ServeStdinTest, EveryInterruptAtEveryStageIsAnAbortThatLeavesNothing) {
    enum class Stage { Header, HalfAFrameWithAReaderWaiting };
    const struct {
        const char* label;
        Stage stage;
        int signals;
    } cases[] = {
        {"before the header", Stage::Header, 1},
        {"before the header, twice", Stage::Header, 2},
        {"half a frame, a reader waiting", Stage::HalfAFrameWithAReaderWaiting, 1},
        {"half a frame, a reader waiting, twice", Stage::HalfAFrameWithAReaderWaiting, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        name_ = unique_file_name("stdin", ".avu");
        savefile_ = scratch_ / name_;
        ChildProcess serve;
        ASSERT_TRUE(start_serve(serve, 10));
        ChildProcess reader;
        if (c.stage == Stage::Header) {
            // Part of the header line: the serve waits for the rest.
            ASSERT_TRUE(serve.write_all("YUV4MPEG2 W16"));
        } else {
            ASSERT_TRUE(serve.write_all(clip_header() + "FRAME\n" +
                                        clip_frames(1).substr(6, FRAME_BYTES / 2)));
            ASSERT_TRUE(wait_until([&] { return serving(); })) << serve.error_output();
            ASSERT_TRUE(reader.start({VESK_TOOL, "read", "--quiet", "--range", "0:0", "-o",
                                      scratch_ / unique_file_name("out", ".y4m"), savefile_},
                                     environment()));
            reader.close_input();
            ASSERT_TRUE(wait_until([&] { return client_connected(); }));
        }
        ASSERT_TRUE(wait_until([&] { return catches(serve.pid(), SIGTERM); }));
        for (int i = 0; i < c.signals; ++i) ASSERT_TRUE(serve.signal(SIGTERM));
        EXPECT_EQ(serve.wait_exit(EXIT_MS), 130) << serve.error_output();
        EXPECT_NE(last_line(serve.error_output()).find("vesk serve: aborted"), std::string::npos)
            << serve.error_output();
        EXPECT_FALSE(file_exists(savefile_)) << "the marker stays";
        // A named object lives while any process holds it: the reader lets
        // go of the run's objects once it has noticed the end.
        if (reader.started()) {
            EXPECT_NE(reader.wait_exit(EXIT_MS), -1);
        }
        expect_nothing_left();
    }
}

}  // namespace
