// `vesk serve --input - --frames N` against a producer that is short or
// stalls, and interrupted at each stage; without --frames, the stream kept to
// its end before it is served, on a terminal: the built tool as a process, fed
// through a pipe the test holds, read by `vesk read` as a process. The serve
// reads its standard input on a thread of its own, so its serving thread
// always answers the reader and the user.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "terminal.h"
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

// A frame of SD 4:2:2, large enough that the spooling line's megabytes move.
constexpr int SD_WIDTH = 720;
constexpr int SD_HEIGHT = 576;
constexpr size_t SD_FRAME_BYTES = SD_WIDTH * SD_HEIGHT * 2;

std::string sd_header() {
    return "YUV4MPEG2 W" + std::to_string(SD_WIDTH) + " H" + std::to_string(SD_HEIGHT) +
           " F25:1 C422\n";
}

std::string sd_frames(int count) {
    std::string out;
    for (int frame = 0; frame < count; ++frame)
        out += "FRAME\n" + std::string(SD_FRAME_BYTES, static_cast<char>(16 + frame));
    return out;
}

// The sizes of the files `pid` holds open that have no name any more (their
// /proc link ends in " (deleted)").
std::vector<long long> unnamed_files_of(pid_t pid) {
    std::vector<long long> sizes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(fds.c_str());
    if (directory == nullptr) return sizes;
    while (const dirent* entry = readdir(directory)) {
        const std::string path = fds + "/" + entry->d_name;
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string link(target, static_cast<size_t>(length));
        const std::string deleted = " (deleted)";
        struct stat info;
        if (link.size() > deleted.size() &&
            link.compare(link.size() - deleted.size(), deleted.size(), deleted) == 0 &&
            stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sizes.push_back(static_cast<long long>(info.st_size));
    }
    closedir(directory);
    return sizes;
}

// Without --frames the stream is kept to its end before it is served. On a
// terminal the serve shows how far it has come and ends the line on what it
// kept; --quiet shows nothing. The user's Ctrl+C while it keeps them is an
// abort, with its line and exit 130. The frames go into a file that has no
// name while the serve runs, so nothing of it can stay behind.
TEST_F(ServeStdinTest, SpoolingShowsHowFarItCameAndCtrlCAbortsIt) {
    const struct {
        const char* label;
        bool quiet;
        bool interrupt_while_spooling;
        const char* last_line;  // the terminal's, when shown
    } cases[] = {
        {"to its end", false, false, "Spooling: 5 frames (4.1 MB)"},
        {"Ctrl+C while spooling", false, true, "Spooling: 2 frames (1.7 MB)"},
        {"Ctrl+C while spooling, --quiet", true, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        name_ = unique_file_name("spool", ".avu");
        savefile_ = scratch_ / name_;
        Terminal terminal;
        ASSERT_FALSE(terminal.device().empty());
        ChildProcess serve;
        serve.error_file = terminal.device();
        std::vector<std::string> argv = {VESK_TOOL, "serve", "--input", "-", savefile_};
        if (c.quiet) argv.insert(argv.begin() + 2, "--quiet");
        ASSERT_TRUE(serve.start(argv, environment()));
        const auto shown = [&](const std::string& text) {
            return wait_until([&] { return terminal.drain().find(text) != std::string::npos; });
        };
        ASSERT_TRUE(serve.write_all(sd_header() + sd_frames(2)));
        // The frames are in the spool, which has no name (the tail of the
        // second may still be in the stream's buffer).
        ASSERT_TRUE(wait_until([&] {
            for (long long size : unnamed_files_of(serve.pid()))
                if (size > static_cast<long long>(SD_FRAME_BYTES)) return true;
            return false;
        })) << terminal.drain();
        if (!c.quiet) {
            ASSERT_TRUE(shown("Spooling: 2 frames (1.7 MB)")) << terminal.drain();
        }
        if (c.interrupt_while_spooling) {
            ASSERT_TRUE(wait_until([&] { return catches(serve.pid(), SIGINT); }));
            ASSERT_TRUE(serve.signal(SIGINT));
        } else {
            ASSERT_TRUE(serve.write_all(sd_frames(3)));
            serve.close_input();
            // Served once the whole stream is in; the user ends it.
            ASSERT_TRUE(shown("vesk serve: serving ")) << terminal.drain();
            ASSERT_TRUE(serve.signal(SIGINT));
        }
        EXPECT_EQ(serve.wait_exit(EXIT_MS), 130) << terminal.drain();
        serve.close_input();
        // The terminal turns each '\n' into "\r\n"; the progress line
        // rewrites itself after '\r'.
        std::string seen = terminal.drain();
        for (size_t at; (at = seen.find("\r\n")) != std::string::npos;) seen.replace(at, 2, "\n");
        std::vector<std::string> lines;
        std::istringstream split(seen);
        for (std::string line; std::getline(split, line);) {
            const size_t redrawn = line.rfind('\r');
            if (redrawn != std::string::npos) line.erase(0, redrawn + 1);
            // A shorter line is drawn over blanks: what is left is the text.
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        if (c.quiet) {
            EXPECT_EQ(seen.find("Spooling"), std::string::npos) << seen;
            EXPECT_EQ(lines, std::vector<std::string>{}) << seen;
        } else {
            // The spooling line ends on the frames kept, then the serve goes on.
            ASSERT_GE(lines.size(), 2u) << seen;
            EXPECT_EQ(lines.back(), "vesk serve: aborted, 0 frames delivered") << seen;
            const auto spooled = std::find(lines.begin(), lines.end(), c.last_line);
            ASSERT_NE(spooled, lines.end()) << seen;
            EXPECT_EQ(std::count_if(
                          lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Spooling", 0) == 0; }),
                      1)
                << "the line was left or drawn again: " << seen;
            const auto serving = std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.rfind("vesk serve: serving ", 0) == 0; });
            if (c.interrupt_while_spooling) {
                EXPECT_EQ(spooled + 1, lines.end() - 1) << seen;
                EXPECT_EQ(serving, lines.end()) << seen;
            } else {
                EXPECT_GT(serving, spooled) << seen;
            }
        }
        expect_nothing_left();
    }
}

}  // namespace
