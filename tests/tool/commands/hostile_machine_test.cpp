// `vesk serve` and `vesk read` on a machine where things go wrong underneath
// them, run as a user runs them:
// - another user holds the usual endpoint folder /tmp/vesk-UID: both find the
//   user's own folder under the home directory, say so once, and still meet;
// - /dev/shm has no room for the section: the line says the system's reason;
// - the section's file is cut short under a serving run: the run ends with a
//   clear line and its teardown instead of SIGBUS.
// The first two change what every process of the machine sees, so they run in
// a private mount namespace of their own (root and unshare needed; skipped
// otherwise): a fresh /tmp, home and /dev/shm there touch nothing outside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"

using namespace test_support;

namespace {

// Why a namespace test cannot run here, or "" when it can.
std::string namespace_unavailable() {
    if (geteuid() != 0) return "needs root to mount in a private namespace";
    ChildProcess probe;
    if (!probe.start({"unshare", "--mount", "--", "true"}) || probe.wait_exit() != 0)
        return "unshare --mount is not permitted here";
    return std::string();
}

// Runs `script` under sh in a private mount namespace with $1 = the scratch
// folder and $2 = the tool. Its own mounts vanish with it.
int run_in_namespace(const std::string& script, const ScratchDirectory& scratch,
                     std::string& error_output) {
    ChildProcess shell;
    shell.output_file = "/dev/null";
    shell.error_file = scratch / "stderr.txt";
    if (!shell.start({"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                      "set -e\n" + script, "sh", scratch.path(), VESK_TOOL_PATH},
                     {"VESK_CONFIG_DIR=" + (scratch / "config")}))
        return -1;
    const int code = shell.wait_exit(120 * 1000);
    error_output = shell.error_output();
    return code;
}

// A fresh /tmp, the scratch folder put back in it at its own path (through a
// descriptor opened before), and a fresh home from the password database.
constexpr char PRIVATE_TMP_AND_HOME[] = R"sh(
exec 3<"$1"
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$1"
mount --no-canonicalize --bind /proc/self/fd/3 "$1"
exec 3<&-
home=$(getent passwd "$(id -u)" | cut -d: -f6)
mount -t tmpfs -o mode=0700 tmpfs "$home"
if [ -d /run/user ]; then mount -t tmpfs tmpfs /run/user; fi
)sh";

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The other user's folder at the usual name (a folder, a file or a link):
// serve and read move to the user's folder under the home, say it once each
// (the same folder), and the frames arrive.
TEST(SquattedEndpointFolder, ServeAndReadMeetInTheUsersOwnFolder) {
    const std::string why = namespace_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // A home deep enough that the endpoints' paths do not fit a socket
    // address: the password database is replaced inside the namespace.
    const std::string deep_home = R"sh(
deep=/tmp/$(printf '%0120d' 0)
mkdir -m 0700 "$deep"
awk -F: -v OFS=: -v home="$deep" '$3 == 0 { $6 = home } { print }' /etc/passwd >"$1/passwd"
mount --bind "$1/passwd" /etc/passwd
)sh";
    const std::string squats[] = {
        "mkdir /tmp/vesk-0 && chown 65534:65534 /tmp/vesk-0\n",
        "touch /tmp/vesk-0 && chown 65534:65534 /tmp/vesk-0\n",
        "ln -s /tmp /tmp/vesk-0 && chown -h 65534:65534 /tmp/vesk-0\n",
        "mkdir /tmp/vesk-0 && chown 65534:65534 /tmp/vesk-0\n" + deep_home,
    };
    for (const std::string& squat : squats) {
        SCOPED_TRACE(squat);
        ScratchDirectory scratch;
        const std::string script = std::string(PRIVATE_TMP_AND_HOME) + squat + R"sh(
"$2" serve --quiet --frames 5 --size 64x48 \
    --exec "\"$2\" read --quiet -o \"$1/out.y4m\" \"%F\"" "$1/clip.avu"
)sh";
        std::string errors;
        ASSERT_EQ(run_in_namespace(script, scratch, errors), 0) << errors;
        // The reader was started by the server and may still be writing.
        EXPECT_TRUE(wait_until([&] {
            return count_of(read_file(scratch / "out.y4m"), "FRAME") == 5;
        })) << errors;
        const std::string serve_line = "vesk serve: /tmp/vesk-0 ";
        const std::string read_line = "vesk read: /tmp/vesk-0 ";
        EXPECT_TRUE(wait_until(
            [&] { return count_of(read_file(scratch / "stderr.txt"), read_line) == 1; }));
        errors = read_file(scratch / "stderr.txt");
        EXPECT_EQ(count_of(errors, serve_line), 1u) << errors;
        EXPECT_EQ(count_of(errors, read_line), 1u) << errors;
        // Both name the same folder, the user's own under the home.
        const std::string marker = "; using ";
        const size_t serve_at = errors.find(marker, errors.find(serve_line));
        const size_t read_at = errors.find(marker, errors.find(read_line));
        ASSERT_NE(serve_at, std::string::npos) << errors;
        ASSERT_NE(read_at, std::string::npos) << errors;
        const std::string serve_folder =
            errors.substr(serve_at, errors.find('\n', serve_at) - serve_at);
        const std::string read_folder =
            errors.substr(read_at, errors.find('\n', read_at) - read_at);
        EXPECT_EQ(serve_folder, read_folder);
        EXPECT_NE(serve_folder.find("/.cache/vesk/run-"), std::string::npos) << serve_folder;
        EXPECT_FALSE(file_exists(scratch / "clip.avu")) << "the marker goes with the run";
    }
}

// posix_fallocate finds no room: the line names what failed and why.
TEST(FullSharedMemory, TheLineSaysTheSystemsReason) {
    const std::string why = namespace_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ScratchDirectory scratch;
    const std::string script = R"sh(
mount -t tmpfs -o size=1m tmpfs /dev/shm
"$2" serve --quiet --frames 5 --size 640x480 "$1/clip.avu"
)sh";
    std::string errors;
    EXPECT_EQ(run_in_namespace(script, scratch, errors), 1) << errors;
    EXPECT_EQ(errors.rfind("vesk serve: the plug-in did not serve " + (scratch / "clip.avu") +
                               ": cannot reserve ",
                           0),
              0u)
        << errors;
    EXPECT_NE(errors.find(": No space left on device\n"), std::string::npos) << errors;
    EXPECT_EQ(count_of(errors, "\n"), 1u) << errors;
    EXPECT_FALSE(file_exists(scratch / "clip.avu"));
}

// Someone of the same user cuts the section's file to nothing while a client
// reads: the server ends the run with one line naming the section, removes
// its marker and exits 1; no SIGBUS.
TEST(SectionCut, TheServingRunEndsWithALineAndItsTeardown) {
    ScratchDirectory scratch;
    const std::string name = unique_file_name("cut", ".avu");
    const std::string avu = scratch / name;
    ChildProcess serve;
    serve.output_file = "/dev/null";
    serve.error_file = scratch / "serve.txt";
    ASSERT_TRUE(serve.start(
        {VESK_TOOL_PATH, "serve", "--quiet", "--frames", "1000000", "--size", "64x48", avu},
        {"VESK_CONFIG_DIR=" + (scratch / "config")}));
    ASSERT_TRUE(wait_until([&] { return file_exists(avu); })) << serve.error_output();
    ChildProcess read;
    read.output_file = "/dev/null";
    read.error_file = scratch / "read.txt";
    ASSERT_TRUE(read.start({VESK_TOOL_PATH, "read", "--quiet", "-o", scratch / "out.y4m", avu},
                           {"VESK_CONFIG_DIR=" + (scratch / "config")}));
    // Frames flow before the cut.
    ASSERT_TRUE(wait_until([&] {
        struct stat info {};
        return stat((scratch / "out.y4m").c_str(), &info) == 0 && info.st_size > 100000;
    })) << read.error_output();
    const std::string object = "/dev/shm/vesk-" + std::to_string(geteuid()) + "-n-" + name;
    const int fd = open(object.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << object;
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);

    EXPECT_EQ(serve.wait_exit(60 * 1000), 1) << serve.error_output();
    const std::string errors = serve.error_output();
    EXPECT_EQ(errors.rfind("vesk serve: the serving run of " + avu + " ended: " + object +
                               " was cut short by another process",
                           0),
              0u)
        << errors;
    EXPECT_EQ(count_of(errors, "\n"), 1u) << errors;
    EXPECT_FALSE(file_exists(avu)) << "the teardown removes the marker";
    const int read_code = read.wait_exit(60 * 1000);
    EXPECT_NE(read_code, 0) << "the reader cannot finish a run that ended";
    EXPECT_LT(read_code, 128) << "the reader ends with an error, not a signal: "
                              << read.error_output();
}

}  // namespace
