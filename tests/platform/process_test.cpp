// CreateProcessA: Windows command-line rules, PATH search, no shell, working
// directory, own session, no inherited descriptors, no zombies, and the
// errors of failed starts with their texts.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_files.h"
#include "unique_name.h"
#include "win32.h"

namespace {

using kernel_test::unique_name;
using test_support::self_executable;

// Filled by read_report from the child's records; a field whose record is absent keeps its
// default.
struct Report {
    std::string cwd;
    long sid = 0;
    std::set<std::string> descriptors;
    std::string environment_value;  // VESK_KERNEL_TEST as the program saw it
    std::vector<std::string> argv;
};

// Starts `command_line` with a console of its own and nothing inherited, as
// the server starts its command; CreateProcessA's answer.
BOOL start_process(const std::string& command_line, PROCESS_INFORMATION* started,
                   const char* directory = nullptr, char* environment = nullptr) {
    // CreateProcessA takes the command line as a writable char*, so it gets a terminated copy
    // rather than the string's own buffer.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back(0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    *started = PROCESS_INFORMATION{};
    // Handles are not inherited, and a null environment passes ours on, as
    // PassesOurEnvironmentOrTheGivenBlock shows.
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                          environment, directory, &startup, started);
}

// The command line of a child that waits up to 30 s for the event `name`, then ends.
std::string event_waiter(const std::string& name) {
    // The program path is quoted so that a directory containing spaces stays one token; 30000 is
    // the wait in milliseconds.
    return "\"" + self_executable() + "\" --child wait-event " + name + " 30000 1";
}

class KernelProcess : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        // Resolved, as a child reports its working directory.
        char resolved[4096];
        // Falls back to the unresolved path when realpath fails, so the fixture still has a
        // directory to compare with.
        directory_ =
            realpath(scratch_.path().c_str(), resolved) != nullptr ? resolved : scratch_.path();
        report_path_ = directory_ + "/report";
    }

    // The start of a command line that makes the test binary report to our file.
    std::string reporter(const std::string& program) const {
        // The child sees argv as the program, --child, print-argv and the report path, so the
        // arguments under test start at index 4.
        return program + " --child print-argv \"" + report_path_ + "\"";
    }

    // Starts the command line, waits for the program to end and reads its report.
    bool run(const std::string& command_line, Report* report, const char* directory = nullptr,
             char* environment = nullptr) {
        PROCESS_INFORMATION started;
        if (!start_process(command_line, &started, directory, environment)) {
            ADD_FAILURE() << "CreateProcessA failed with " << GetLastError();
            return false;
        }
        // Checked right after the start returns: any intermediate child must already be reaped,
        // not left for a later wait.
        EXPECT_EQ(zombie_children(), 0) << "the intermediate child was reaped";
        EXPECT_EQ(WaitForSingleObject(started.hProcess, test_support::CHILD_WAIT_MS),
                  WAIT_OBJECT_0);
        // The program's parent must not be this process, so the program is not one of our
        // children.
        EXPECT_NE(parent_of(static_cast<pid_t>(started.dwProcessId)), getpid()) << "not our child";
        EXPECT_TRUE(CloseHandle(started.hThread));
        EXPECT_TRUE(CloseHandle(started.hProcess));
        // Closing the same handle a second time fails, which shows that the first close released
        // it.
        EXPECT_FALSE(CloseHandle(started.hProcess));
        // Read only after the program has ended, so the report is complete.
        return read_report(report);
    }

    // Returns false only when the file is empty or cannot be read. Records are NUL-separated
    // key=value pairs, split at the first '='. A key can repeat, so each "arg" record appends one
    // argument, and "fds=0,1,2" becomes the set {"0","1","2"}.
    bool read_report(Report* report) const {
        std::ifstream in(report_path_, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.empty()) return false;
        std::istringstream records(all);
        std::string record;
        while (std::getline(records, record, '\0')) {
            std::string key = record.substr(0, record.find('='));
            std::string value = record.substr(key.size() + 1);
            if (key == "cwd") report->cwd = value;
            if (key == "sid") report->sid = std::stol(value);
            if (key == "arg") report->argv.push_back(value);
            if (key == "env") report->environment_value = value;
            if (key == "fds") {
                std::istringstream list(value);
                for (std::string fd; std::getline(list, fd, ',');) report->descriptors.insert(fd);
            }
        }
        return true;
    }

    // Counts this process's children in state Z by scanning /proc. Non-numeric entries become pid
    // 0 through atoi and are skipped, and a /proc that cannot be opened counts none.
    static int zombie_children() {
        int zombies = 0;
        DIR* processes = opendir("/proc");
        while (dirent* entry = processes != nullptr ? readdir(processes) : nullptr) {
            pid_t pid = atoi(entry->d_name);
            if (pid > 0 && parent_of(pid) == getpid() && state_of(pid) == 'Z') ++zombies;
        }
        if (processes != nullptr) closedir(processes);
        return zombies;
    }

    // Field 4 of /proc/<pid>/stat, after the parenthesised name.
    static pid_t parent_of(pid_t pid) {
        std::string stat = read_stat(pid);
        // The last ')' ends the name, which may itself contain ')' or spaces; after it come the
        // state and then the parent pid.
        size_t end = stat.rfind(')');
        // -1 when the stat line is empty or has no ')'.
        if (end == std::string::npos) return -1;
        char state = 0;
        int parent = -1;
        sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent);
        return parent;
    }
    static char state_of(pid_t pid) {
        std::string stat = read_stat(pid);
        size_t end = stat.rfind(')');
        // The state character sits two past the ')', after one space; the result is 0 when the
        // line is missing or too short.
        return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
    }
    static std::string read_stat(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        return line;
    }

    // Const and built with the fixture, so SetUp can rely on its path for the whole test.
    const test_support::ScratchDirectory scratch_;
    std::string directory_;
    std::string report_path_;
};

struct SplitCase {
    const char* arguments;
    std::vector<std::string> expected;
};

TEST_F(KernelProcess, SplitsTheCommandLineByTheWindowsRules) {
    // Backslashes are literal unless a quote follows them. Before a quote, each pair gives one
    // backslash and an odd one escapes the quote: a\\\"b gives a\"b, and a\\\\"b c" gives a\\b c
    // in one group. Inside quotes a doubled quote is a literal quote that keeps the group open, so
    // a"b"" c d stays one argument. Runs of spaces and tabs separate arguments, and "" gives an
    // empty one.
    const SplitCase cases[] = {
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
        {"\t spaced  \t out ", {"spaced", "out"}},
        {R"("" "")", {"", ""}},
    };
    for (const SplitCase& entry : cases) {
        SCOPED_TRACE(entry.arguments);
        Report report;
        ASSERT_TRUE(
            run(reporter("\"" + self_executable() + "\"") + " " + entry.arguments, &report));
        ASSERT_GE(report.argv.size(), 4u);
        EXPECT_EQ(report.argv[0], self_executable()) << "quotes of the program token are dropped";
        EXPECT_EQ(std::vector<std::string>(report.argv.begin() + 4, report.argv.end()),
                  entry.expected);
    }
}

TEST_F(KernelProcess, TheProgramTokenTakesQuotedPartsAndLiteralBackslashes) {
    std::string self = self_executable();
    size_t slash = self.rfind('/');
    Report report;
    // "<dir>"/<name>: the quotes group without ending the token.
    ASSERT_TRUE(run(reporter("\"" + self.substr(0, slash) + "\"" + self.substr(slash)), &report));
    ASSERT_GE(report.argv.size(), 4u);
    EXPECT_EQ(report.argv[0], self);
    // argv[3] being the report path shows the program token ended at the space after the name.
    EXPECT_EQ(report.argv[3], report_path_);
}

TEST_F(KernelProcess, FindsTheProgramOnPath) {
    std::string self = self_executable();
    std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // A missing directory and an empty entry come first. The search must pass over both and find
    // the binary by its bare name in its own directory.
    setenv("PATH",
           ("/nonexistent-dir::" + self.substr(0, self.rfind('/')) + ":" + old_path).c_str(), 1);
    Report report;
    bool ran = run(reporter(self.substr(self.rfind('/') + 1)), &report);
    // Restored before any ASSERT can leave the test, so later tests see the original PATH.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(ran);
    ASSERT_GE(report.argv.size(), 4u);
    EXPECT_EQ(report.argv[2], "print-argv");
}

TEST_F(KernelProcess, UsesNoShell) {
    std::string marker = directory_ + "/marker";
    Report report;
    // Quotes, command substitution, a separator, redirection, a pipe, backquotes and a glob. With
    // no shell each arrives as a literal argument, and the marker file is never created.
    ASSERT_TRUE(run(reporter(self_executable()) + " \"$(touch " + marker + ")\" ; echo hi > " +
                        marker + " | cat `id` *",
                    &report));
    std::vector<std::string> expected{
        "$(touch " + marker + ")", ";", "echo", "hi", ">", marker, "|", "cat", "`id`", "*"};
    EXPECT_EQ(std::vector<std::string>(report.argv.begin() + 4, report.argv.end()), expected);
    struct stat info {};
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "no shell ran the text";
}

TEST_F(KernelProcess, RunsInTheDirectoryInASessionOfItsOwnWithNoDescriptorsOfOurs) {
    // Things of ours that must not reach the program: a descriptor opened
    // without close-on-exec, and every kind of layer object.
    int inheritable = open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        unique_name("held").c_str());
    ASSERT_NE(mapping, nullptr);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, unique_name("held").c_str());
    std::string file_path = directory_ + "/held-file";
    HANDLE file =
        CreateFileA(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    Report report;
    bool ran = run(reporter(self_executable()), &report, directory_.c_str());

    // Released before the ASSERT so that a failed run does not leave these objects behind.
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    CloseHandle(event);
    CloseHandle(file);
    DeleteFileA(file_path.c_str());
    close(inheritable);
    ASSERT_TRUE(ran);
    EXPECT_EQ(report.cwd, directory_);
    // A session id other than ours means the program began a session of its own.
    EXPECT_NE(report.sid, static_cast<long>(getsid(0)));
    // Only standard input, output and error are open in the program.
    EXPECT_EQ(report.descriptors, (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(KernelProcess, FailedStartsSetTheMatchingErrorWithASystemText) {
    std::string not_executable = directory_ + "/not-executable";
    // The file has a script header but mode 0600, with no execute bit, so the start fails as
    // access denied rather than as not found.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    chmod(not_executable.c_str(), 0600);
    struct Failure {
        std::string command_line;
        const char* directory;
        DWORD error;
    };
    const Failure failures[] = {
        {"vesk-no-such-program-anywhere --flag", nullptr, ERROR_FILE_NOT_FOUND},
        {"missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
        {"/nonexistent-dir/program", nullptr, ERROR_FILE_NOT_FOUND},
        {"\"" + not_executable + "\" argument", nullptr, ERROR_ACCESS_DENIED},
        {self_executable(), "/nonexistent-dir/below", ERROR_DIRECTORY},
        {self_executable(), "/dev/null", ERROR_DIRECTORY},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.command_line);
        PROCESS_INFORMATION started;
        // Cleared first so that an error code left by an earlier call cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(start_process(failure.command_line, &started, failure.directory));
        EXPECT_EQ(GetLastError(), failure.error);
        EXPECT_EQ(started.hProcess, nullptr);

        char* text = nullptr;
        // Every error a failed start sets must also have a system text ending in CRLF; LocalFree
        // returns null when it frees the buffer.
        DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, failure.error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
        ASSERT_GT(length, 2u);
        EXPECT_EQ(std::string(text, length).substr(length - 2), "\r\n");
        EXPECT_EQ(LocalFree(text), nullptr);
    }
    // Failed starts must leave no unreaped children behind.
    EXPECT_EQ(zombie_children(), 0);
    unlink(not_executable.c_str());
}

TEST_F(KernelProcess, PassesOurEnvironmentOrTheGivenBlock) {
    setenv("VESK_KERNEL_TEST", "ours", 1);
    Report inherited;
    bool ran = run(reporter(self_executable()), &inherited);
    unsetenv("VESK_KERNEL_TEST");
    ASSERT_TRUE(ran);
    EXPECT_EQ(inherited.environment_value, "ours");

    // The environment block holds NUL-separated entries ended by an empty one; the literal's own
    // terminator supplies the final NUL.
    char block[] = "VESK_KERNEL_TEST=from the block\0OTHER=1\0";
    Report given;
    ASSERT_TRUE(run(reporter(self_executable()), &given, nullptr, block));
    EXPECT_EQ(given.environment_value, "from the block");
}

TEST_F(KernelProcess, AProcessHandleIsSignalledWhenTheProgramEnds) {
    std::string name = unique_name("process-wait");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // The program waits for our event, then ends.
    PROCESS_INFORMATION started;
    ASSERT_TRUE(start_process(event_waiter(name), &started));
    EXPECT_NE(started.dwProcessId, 0u);
    // The child is still waiting for the event, so 200 ms pass without the handle being signalled.
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 200), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, test_support::CHILD_WAIT_MS), WAIT_OBJECT_0);
    // Once the program has ended, its thread handle is signalled too, so a zero wait succeeds.
    EXPECT_EQ(WaitForSingleObject(started.hThread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(started.hProcess));
    EXPECT_TRUE(CloseHandle(started.hThread));
    CloseHandle(event);
}

// Does nothing. It exists so that SIGUSR2 interrupts blocking calls instead of taking its default
// action, which ends the process.
void ignore_signal(int) {}

// Interrupts one thread with a signal every few milliseconds while it lives.
class Interrupter {
  public:
    // Saves the previous SIGUSR2 action for the destructor. The thread sends at most 500 signals
    // 20 ms apart, about ten seconds in all, and stops early once stop_ is set.
    explicit Interrupter(pthread_t target) {
        struct sigaction action {};
        action.sa_handler = ignore_signal;  // no SA_RESTART: waits see EINTR
        sigaction(SIGUSR2, &action, &previous_);
        thread_ = std::thread([this, target] {
            // Bounded: a wait that restarts its time-out would otherwise last as long as this.
            for (int i = 0; i < 500 && !stop_.load(); ++i) {
                pthread_kill(target, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Stops and joins the sender before restoring the old action, so no SIGUSR2 can arrive after
    // the ignoring handler is gone.
    ~Interrupter() {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR2, &previous_, nullptr);
    }

  private:
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Seconds and nanoseconds are subtracted separately, so a negative nanosecond part borrows
// correctly. From 1.9 s to 2.2 s this gives 1000 + (200000000 - 900000000) / 1e6 = 300 ms.
double milliseconds_since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000.0 + (now.tv_nsec - start.tv_nsec) / 1e6;
}

// Signals arriving during a wait must not restart its time-out: every wait
// ends at the one deadline it was given.
TEST_F(KernelProcess, WaitsKeepTheirDeadlineThroughSignals) {
    std::string name = unique_name("interrupted");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    PROCESS_INFORMATION started;
    ASSERT_TRUE(start_process(event_waiter(name), &started));
    struct Case {
        const char* what;
        HANDLE handle;
    };
    // Unnamed and never set, so only its time-out can end the wait.
    HANDLE unset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The process handle stays unsignalled because the child waits for the event, which is set
    // only after the loop.
    for (const Case& wait : {Case{"process", started.hProcess}, Case{"event", unset}}) {
        Interrupter interrupter(pthread_self());
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(WaitForSingleObject(wait.handle, 300), WAIT_TIMEOUT) << wait.what;
        double elapsed = milliseconds_since(start);
        // Allows 10 ms of slack below the 300 ms time-out.
        EXPECT_GE(elapsed, 290.0) << wait.what;
        // Far below the ten seconds of interruptions a restarting wait would last.
        EXPECT_LT(elapsed, 5000.0) << wait.what;
    }
    // Lets the child end so its handle can be waited on and closed.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, test_support::CHILD_WAIT_MS), WAIT_OBJECT_0);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    CloseHandle(unset);
    CloseHandle(event);
}

// Each start hands its program a go-ahead pipe; a program started by one
// thread must not hold the pipes of a start running in another, or the two
// programs wait for each other forever. Six hundred starts take seconds on a
// quiet machine and several times that on a loaded one (under the
// sanitizers), so the deadline is for a hang, not for speed.
TEST(KernelProcessThreads, StartsFromTwoThreadsAtOnceAllComeBack) {
    // The role reports how many starts failed; the bound is four times the usual child wait.
    EXPECT_EQ(
        test_support::run_role("launch-concurrently", {"300"}, {}, 4 * test_support::CHILD_WAIT_MS),
        "failed 0");
}

TEST(KernelCodePageChild, TheEnvironmentSelectsCodePage932AtLoad) {
    // Each value needs a fresh child because the variable is read when the layer loads. An empty
    // value falls back to 65001.
    EXPECT_EQ(test_support::run_role("code-page", {}, {"VESK_ANSI_CODE_PAGE=932"}), "acp 932");
    EXPECT_EQ(test_support::run_role("code-page", {}, {"VESK_ANSI_CODE_PAGE="}), "acp 65001");
}

}  // namespace
