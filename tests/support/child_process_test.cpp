// The child support's own streams: a child's standard input, output and error
// sent from and to files the test names.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "child_role.h"
#include "scratch_files.h"

namespace {

using namespace test_support;

// Copies its standard input to its standard output, reversed, so an output
// that merely equals the input file (opened in its place) does not pass; then
// says on its standard error how many bytes it read.
CHILD_ROLE(reverse_input) {
    std::string bytes;
    for (int c = std::getchar(); c != EOF; c = std::getchar())
        bytes.push_back(static_cast<char>(c));
    for (auto at = bytes.rbegin(); at != bytes.rend(); ++at) std::putchar(*at);
    std::fprintf(stderr, "read %zu bytes\n", bytes.size());
    return bytes.empty() ? 1 : 0;
}

TEST(ChildStreams, InputOutputAndErrorGoToTheNamedFiles) {
    ScratchDirectory scratch;
    // No newline at the end, a NUL and bytes above 127: the files carry bytes, not lines.
    const std::string input("line one\nline two\0\xff\x80 tail", 24);
    write_file(scratch / "in", input);
    // Whatever the output and error files held before is replaced.
    write_file(scratch / "out", std::string(100, 'o'));
    write_file(scratch / "err", std::string(100, 'e'));
    {
        ChildProcess child;
        child.input_file = scratch / "in";
        child.output_file = scratch / "out";
        child.error_file = scratch / "err";
        ASSERT_TRUE(child.start_role("reverse-input"));
        EXPECT_FALSE(child.write_all("ignored")) << "the input is the file, not a pipe";
        std::string line;
        EXPECT_FALSE(child.read_line(line, 1000)) << "the output is the file: " << line;
        EXPECT_EQ(child.wait_exit(), 0) << child.error_output();
        EXPECT_EQ(child.error_output(), "read 24 bytes\n");
    }
    EXPECT_EQ(read_file(scratch / "out"), std::string(input.rbegin(), input.rend()));
    EXPECT_EQ(read_file(scratch / "err"), "read 24 bytes\n") << "the error file stays";
}

// Only the named stream is a file; the others keep their pipes.
TEST(ChildStreams, AnOutputFileLeavesTheInputAPipe) {
    ScratchDirectory scratch;
    ChildProcess child;
    child.output_file = scratch / "out";
    ASSERT_TRUE(child.start_role("reverse-input"));
    EXPECT_TRUE(child.write_all("abc"));
    child.close_input();
    EXPECT_EQ(child.wait_exit(), 0) << child.error_output();
    EXPECT_EQ(read_file(scratch / "out"), "cba");
    EXPECT_EQ(child.error_output(), "read 3 bytes\n");
}

TEST(ChildStreams, AnInputFileLeavesTheOutputAPipe) {
    ScratchDirectory scratch;
    write_file(scratch / "in", "\nxy");
    ChildProcess child;
    child.input_file = scratch / "in";
    ASSERT_TRUE(child.start_role("reverse-input"));
    EXPECT_EQ(child.read_line(), "yx");
    EXPECT_EQ(child.read_line(), "<eof>");
    EXPECT_EQ(child.wait_exit(), 0) << child.error_output();
}

// run_program: a program found on PATH, its status, its files; the input empty.
TEST(RunProgram, RunsToTheEndWithItsOutputInFiles) {
    ScratchDirectory scratch;
    EXPECT_EQ(run_program({"sh", "-c", "echo out; echo err >&2; exit 3"}, CHILD_WAIT_MS,
                          scratch / "out", scratch / "err"),
              3);
    EXPECT_EQ(read_file(scratch / "out"), "out\n");
    EXPECT_EQ(read_file(scratch / "err"), "err\n");
    EXPECT_EQ(run_program({self_executable(), CHILD_ROLE_FLAG, "reverse-input"}, CHILD_WAIT_MS), 1)
        << "its input is empty";
    EXPECT_EQ(run_program({scratch / "no-such-program"}, CHILD_WAIT_MS), -1);
}

TEST(RunProgram, KillsAChildThatOutlivesTheBound) {
    EXPECT_EQ(run_program({"sleep", "60"}, 200), -1);
}

}  // namespace
