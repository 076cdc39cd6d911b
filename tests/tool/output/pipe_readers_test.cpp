// Whether `vesk read` lends its frames to a pipe unasked: only when every
// process reading the pipe runs a program known to copy the bytes out. The
// readers here are real processes: a copy of cat under an encoder's name
// reads like the encoder does, cat under its own name is a program the tool
// does not know, and a pipe nobody reads yet is not lent to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "tool/output/frame_output.h"

namespace {

using test_support::ScratchDirectory;
using test_support::wait_until;

// A process running `program` with the pipe's read end as standard input,
// ended and reaped when dropped.
class PipeReader {
  public:
    PipeReader(const std::string& program, int read_end) {
        pid_ = fork();
        if (pid_ == 0) {
            dup2(read_end, 0);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PipeReader() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits until the child runs `program` (it has left the fork's copy of
    // this test behind); false after the bound.
    bool runs(const std::string& program) const {
        const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
        return wait_until([&] {
            std::error_code failed;
            return std::filesystem::read_symlink(exe, failed) == program;
        });
    }

  private:
    pid_t pid_ = -1;
};

struct ReadersCase {
    const char* label;
    std::vector<const char*> readers;  // names the copies of cat run under
    bool lent;
};

class PipeReaders : public testing::TestWithParam<ReadersCase> {};

TEST_P(PipeReaders, AreLentToOnlyWhenEveryOneIsKnownToCopy) {
    const ReadersCase& c = GetParam();
    ScratchDirectory scratch;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    FILE* out = fdopen(ends[1], "wb");
    ASSERT_NE(out, nullptr);
    std::vector<std::unique_ptr<PipeReader>> readers;
    for (const char* name : c.readers) {
        const std::string program = scratch / name;
        std::filesystem::copy_file("/bin/cat", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        readers.push_back(std::make_unique<PipeReader>(program, ends[0]));
        ASSERT_TRUE(readers.back()->runs(program)) << name;
    }
    close(ends[0]);  // this process only writes
    EXPECT_EQ(pipe_read_by_copying_programs(out), c.lent);
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeReaders,
    testing::Values(ReadersCase{"none", {}, false}, ReadersCase{"x264", {"x264"}, true},
                    ReadersCase{"ffmpeg", {"ffmpeg"}, true}, ReadersCase{"cat", {"cat"}, false},
                    ReadersCase{"pv", {"pv"}, false},
                    ReadersCase{"x264_and_cat", {"x264", "cat"}, false},
                    ReadersCase{"x265_and_ffmpeg", {"x265", "ffmpeg"}, true}),
    [](const testing::TestParamInfo<ReadersCase>& info) { return std::string(info.param.label); });

TEST(PipeReaders, AFileIsNoPipe) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(pipe_read_by_copying_programs(file));
    std::fclose(file);
}

}  // namespace
