// `vesk read -o PATH` where another user (or the user) left something at the
// path: a link, a dangling link, an existing file. Nothing there is written
// through or into; the refusal is one line naming the path and why, and comes
// before the read connects, so the serving run still waits for a reader.
// FIFOs, /dev/null and standard output work as before, and Ctrl+C or SIGTERM
// ends a read whose output FIFO nobody opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "process_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 64, HEIGHT = 32, FRAMES = 3;
const std::string VICTIM_BYTES = "the victim's own bytes\n";
const std::string MINE_BYTES = "an earlier output\n";

bool is_link(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A folder as another user would leave it: `victim` (a file of someone
// else's), `link` pointing at it, `dangling` pointing at a name that does
// not exist, and `existing`, an earlier output with a second hard link.
struct PlantedFolder {
    ScratchDirectory dir;
    std::string victim = dir / "victim", nowhere = dir / "nowhere";
    std::string link = dir / "link.y4m", dangling = dir / "dangling.y4m";
    std::string existing = dir / "existing.y4m", existing_twin = dir / "existing-twin";
    PlantedFolder() {
        test_support::write_file(victim, VICTIM_BYTES);
        test_support::write_file(existing, MINE_BYTES);
        EXPECT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        EXPECT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
        EXPECT_EQ(::link(existing.c_str(), existing_twin.c_str()), 0);
    }
    // Nothing outside the output's own name changed.
    void expect_untouched() const {
        EXPECT_EQ(read_file(victim), VICTIM_BYTES);
        EXPECT_EQ(read_file(existing_twin), MINE_BYTES);
        EXPECT_FALSE(file_exists(nowhere)) << "a file was created where the dangling link points";
        EXPECT_TRUE(is_link(link));
        EXPECT_TRUE(is_link(dangling));
    }
};

std::vector<std::string> read_command(const std::vector<std::string>& options,
                                      const std::string& avu) {
    std::vector<std::string> argv = {VESK_TOOL_PATH, "read", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(avu);
    return argv;
}

// The clip's whole YUV4MPEG2 stream, read into a new file.
std::string reference_stream(const ScratchDirectory& dir) {
    const std::string avu = unique_avu_file(dir), out = dir / "reference.y4m";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
    EXPECT_TRUE(server.ready());
    EXPECT_EQ(run_program(read_command({"-o", out}, avu), ms(60), "", dir / "reference.txt"), 0)
        << read_file(dir / "reference.txt");
    EXPECT_EQ(server.finish(30), 0);
    return read_file(out);
}

struct RefusalCase {
    const char* label;
    std::string PlantedFolder::*path;
    bool force;
    const char* reason;  // the line after "vesk read: PATH"
};

TEST(ReadOutput, ALinkOrAnExistingFileIsRefusedWithOneLineAndLeftAsItWas) {
    const RefusalCase cases[] = {
        {"link", &PlantedFolder::link, false, " is a symbolic link; -o never writes through one"},
        {"dangling link", &PlantedFolder::dangling, false,
         " is a symbolic link; -o never writes through one"},
        {"existing file", &PlantedFolder::existing, false,
         " exists; choose another name, or --force to replace it"},
        {"link, --force", &PlantedFolder::link, true,
         " is a symbolic link; -o never writes through one"},
        {"dangling link, --force", &PlantedFolder::dangling, true,
         " is a symbolic link; -o never writes through one"},
    };
    PlantedFolder planted;
    const std::string avu = unique_avu_file(planted.dir), err = planted.dir / "err.txt";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
    ASSERT_TRUE(server.ready());
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string& path = planted.*c.path;
        std::vector<std::string> options = {"-o", path};
        if (c.force) options.push_back("--force");
        EXPECT_EQ(run_program(read_command(options, avu), ms(60), "", err), 1);
        const std::string said = read_file(err);
        EXPECT_EQ(said.rfind("vesk read: " + path + c.reason, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(read_file(planted.existing), MINE_BYTES);
        planted.expect_untouched();
    }
    // Refused before it connected: the serving run still waits, and serves
    // a reader whose path is new.
    EXPECT_TRUE(file_exists(avu));
    EXPECT_EQ(run_program(read_command({"-o", planted.dir / "new.y4m"}, avu), ms(60), "", err), 0)
        << read_file(err);
    EXPECT_EQ(server.finish(30), 0);
}

TEST(ReadOutput, ForceReplacesAnExistingFileWithANewOneAndNeverWritesIntoIt) {
    PlantedFolder planted;
    const std::string expected = reference_stream(planted.dir);
    ASSERT_FALSE(expected.empty());
    chmod(planted.existing.c_str(), 0600);
    const std::string avu = unique_avu_file(planted.dir), err = planted.dir / "err.txt";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(run_program(read_command({"--force", "-o", planted.existing}, avu), ms(60), "", err),
              0)
        << read_file(err);
    EXPECT_EQ(server.finish(30), 0);
    EXPECT_EQ(read_file(planted.existing), expected);
    EXPECT_TRUE(is_regular(planted.existing));
    // A new file took the name: the old one, still under its other name,
    // holds what it held, and the new one is no more open than it was.
    planted.expect_untouched();
    struct stat status {};
    ASSERT_EQ(stat(planted.existing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
    EXPECT_EQ(status.st_nlink, 1u);
}

// Outputs that are no file of the read's own take the frames as before:
// a FIFO another program reads (opened without truncation), /dev/null and
// standard output.
TEST(ReadOutput, AFifoDevNullAndStandardOutputStillTakeTheFrames) {
    ScratchDirectory dir;
    const std::string expected = reference_stream(dir);
    ASSERT_FALSE(expected.empty());
    const std::string err = dir / "err.txt";
    {
        SCOPED_TRACE("/dev/null");
        const std::string avu = unique_avu_file(dir);
        ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(run_program(read_command({"-o", "/dev/null"}, avu), ms(60), "", err), 0)
            << read_file(err);
        EXPECT_EQ(server.finish(30), 0);
    }
    {
        SCOPED_TRACE("-");
        const std::string avu = unique_avu_file(dir), out = dir / "stdout.y4m";
        ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
        ASSERT_TRUE(server.ready());
        EXPECT_EQ(run_program(read_command({"-o", "-"}, avu), ms(60), out, err), 0)
            << read_file(err);
        EXPECT_EQ(read_file(out), expected);
        EXPECT_EQ(server.finish(30), 0);
    }
    {
        SCOPED_TRACE("FIFO");
        const std::string avu = unique_avu_file(dir), fifo = dir / "out.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading first (without waiting), as an encoder would be.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
        ASSERT_TRUE(server.ready());
        ChildProcess read;
        read.error_file = err;
        ASSERT_TRUE(read.start(read_command({"-o", fifo}, avu)));
        std::string got;
        const Clock::time_point start = Clock::now();
        while (got.size() < expected.size() && Clock::now() - start < std::chrono::seconds(60)) {
            pollfd ready = {reader, POLLIN, 0};
            if (poll(&ready, 1, 1000) < 0) break;
            char chunk[65536];
            const ssize_t bytes = ::read(reader, chunk, sizeof chunk);
            if (bytes > 0) got.append(chunk, static_cast<size_t>(bytes));
            if (bytes == 0 && !got.empty()) break;  // the writer has gone
        }
        close(reader);
        EXPECT_EQ(read.wait_exit(ms(60)), 0) << read_file(err);
        EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
        EXPECT_EQ(server.finish(30), 0);
    }
}

// A FIFO that nothing reads: the read waits for a reader, says so once, and
// the user's interrupt (Ctrl+C or SIGTERM) ends it with 130 and a disconnect
// the serving run hears.
TEST(ReadOutput, AnInterruptEndsTheWaitForAFifosReader) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
        ScratchDirectory dir;
        const std::string avu = unique_avu_file(dir), fifo = dir / "unread.fifo";
        const std::string err = dir / "err.txt";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
        ASSERT_TRUE(server.ready());
        ChildProcess read;
        read.error_file = err;
        ASSERT_TRUE(read.start(read_command({"-o", fifo}, avu)));
        const std::string waiting = "vesk read: waiting for a program to read " + fifo;
        ASSERT_TRUE(test_support::wait_until([&] {
            int status = 0;
            return read_file(err).find(waiting) != std::string::npos || read.wait(0, status);
        })) << read_file(err);
        ASSERT_NE(read_file(err).find(waiting), std::string::npos) << read_file(err);
        ASSERT_TRUE(read.signal(signal_number));
        EXPECT_EQ(read.wait_exit(ms(30)), 130) << read_file(err);
        EXPECT_NE(read_file(err).find(
                      "vesk read: interrupted while waiting for a program to read " + fifo),
                  std::string::npos)
            << read_file(err);
        EXPECT_EQ(server.finish(30), 0);
        EXPECT_FALSE(file_exists(avu));
    }
}

// Every "cannot create" says the system's reason.
TEST(ReadOutput, APathThatCannotBeCreatedSaysWhy) {
    ScratchDirectory dir;
    const std::string avu = unique_avu_file(dir), err = dir / "err.txt";
    const std::string path = dir / "no-such-folder/out.y4m";
    ServeRun server(avu, WIDTH, HEIGHT, FRAMES, 1);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(run_program(read_command({"-o", path}, avu), ms(60), "", err), 1);
    EXPECT_EQ(read_file(err),
              "vesk read: cannot create " + path + ": " + std::strerror(ENOENT) + "\n");
}

}  // namespace
