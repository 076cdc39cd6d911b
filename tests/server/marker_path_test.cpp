// What an export does with whatever already lies at its path: a regular file
// (or nothing) becomes the marker and is removed at the end; a link, FIFO,
// socket, directory or device refuses the export with the system's text, at
// once, and is left as it was. No other file changes, and a marker replaced
// or written to during the run is not removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "child_process.h"
#include "scratch_files.h"
#include "server/lifecycle.h"
#include "test_host.h"

using namespace test_support;

namespace {

enum class AtPath {
    Nothing,
    EmptyFile,
    NonEmptyFile,
    LinkToUserFile,
    Fifo,
    Socket,
    Directory,
    Device
};

struct PathCase {
    const char* label;
    AtPath at_path;
    bool served;          // the export waits for a client
    const char* refusal;  // the system's text in the message box, when refused
    bool left_after;      // something still stands at the path after the run
};

const PathCase PATH_CASES[] = {
    {"missing", AtPath::Nothing, true, nullptr, false},
    {"empty file", AtPath::EmptyFile, true, nullptr, false},
    // The editor's save dialog asked about the overwrite; the plug-in takes a
    // regular file over as its marker, as CREATE_ALWAYS does.
    {"non-empty file", AtPath::NonEmptyFile, true, nullptr, false},
    {"symlink to a file of the user", AtPath::LinkToUserFile, false,
     "The name of the file cannot be resolved by the system.", true},
    {"FIFO", AtPath::Fifo, false, "The file cannot be accessed by the system.", true},
    {"socket", AtPath::Socket, false, "The file cannot be accessed by the system.", true},
    {"directory", AtPath::Directory, false, "Access is denied.", true},
    {"device", AtPath::Device, false, "The file cannot be accessed by the system.", true},
};

void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.label;
}

constexpr char USER_TEXT[] = "the user's own words\n";

// st_mode of what stands at the path (not followed), 0 if nothing.
mode_t kind_at(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

class MarkerPathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("marker");
        ASSERT_FALSE(directory_.empty());
        user_file_ = directory_ + "/notes.txt";
        write_file(user_file_, USER_TEXT);
    }
    void TearDown() override {
        if (socket_ >= 0) close(socket_);
        remove_tree(directory_);
    }
    // The export's path for the case, with the case's thing made there.
    std::string prepare(AtPath at_path) {
        if (at_path == AtPath::Device) return "/dev/null";  // a device no test can harm
        const std::string path = directory_ + "/" + unique_file_name("marker", ".avu");
        switch (at_path) {
            case AtPath::Nothing:
                break;
            case AtPath::EmptyFile:
                write_file(path, "");
                break;
            case AtPath::NonEmptyFile:
                write_file(path, "an earlier export's bytes");
                break;
            case AtPath::LinkToUserFile:
                EXPECT_EQ(symlink(user_file_.c_str(), path.c_str()), 0);
                break;
            case AtPath::Fifo:
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case AtPath::Socket: {
                socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                break;
            }
            case AtPath::Directory:
                EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
                break;
            case AtPath::Device:
                break;
        }
        return path;
    }

    std::string directory_;
    std::string user_file_;
    int socket_ = -1;
};

TEST_P(MarkerPathTest, ExportAcceptsOnlyARegularFileAndHarmsNothingElse) {
    const PathCase& c = GetParam();
    const std::string path = prepare(c.at_path);
    const mode_t kind_before = kind_at(path);

    SpineExport host(path, 64, 48, 10);
    bool regular_empty_marker = false;
    host.abort_when = [&](int) {
        struct stat info {};
        regular_empty_marker =
            lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    MessageBoxCatcher boxes;
    EXPECT_EQ(func_output(&host.record), TRUE) << c.label;
    // A FIFO or device must not hold the export in open().
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.label;

    if (c.served) {
        EXPECT_EQ(host.is_abort_calls, 1) << c.label;
        EXPECT_TRUE(regular_empty_marker) << c.label;
        EXPECT_TRUE(boxes.texts.empty()) << c.label;
    } else {
        EXPECT_EQ(host.is_abort_calls, 0) << c.label;
        ASSERT_EQ(boxes.texts.size(), 1u) << c.label;
        EXPECT_EQ(boxes.texts[0], path + ": " + c.refusal) << c.label;
        EXPECT_EQ(boxes.types[0], static_cast<unsigned>(MB_ICONERROR)) << c.label;
    }
    EXPECT_EQ(kind_at(path) != 0, c.left_after) << c.label;
    if (c.left_after) {
        EXPECT_EQ(kind_at(path), kind_before) << c.label;
    }
    EXPECT_EQ(read_file(user_file_), USER_TEXT) << c.label;
}

INSTANTIATE_TEST_SUITE_P(PathCases, MarkerPathTest, ::testing::ValuesIn(PATH_CASES),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// What the path names at the end decides: only the run's own, still empty
// marker is removed.
struct ChangeCase {
    const char* label;
    bool replace;  // another file is renamed over the marker; else the marker is written to
};

class MarkerChangedTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(MarkerChangedTest, AMarkerThatIsNoLongerTheRunsOwnIsLeftAlone) {
    const ChangeCase& c = GetParam();
    const std::string directory = make_temporary_directory("marker");
    ASSERT_FALSE(directory.empty());
    const std::string path = directory + "/" + unique_file_name("changed", ".avu");
    const std::string text = "saved over the marker by the user";
    SpineExport host(path, 64, 48, 10);
    host.abort_when = [&](int) {
        if (c.replace) {
            const std::string other = directory + "/other";
            write_file(other, text);
            EXPECT_EQ(rename(other.c_str(), path.c_str()), 0);
        } else {
            write_file(path, text);
        }
        return true;
    };
    EXPECT_EQ(func_output(&host.record), TRUE);
    EXPECT_EQ(host.is_abort_calls, 1);
    EXPECT_EQ(read_file(path), text) << c.label;
    remove_tree(directory);
}

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.label;
}

const ChangeCase CHANGE_CASES[] = {{"replaced", true}, {"written", false}};

INSTANTIATE_TEST_SUITE_P(Changes, MarkerChangedTest, ::testing::ValuesIn(CHANGE_CASES),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
