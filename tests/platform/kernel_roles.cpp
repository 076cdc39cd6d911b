// The child side of the kernel tests: each mode does one thing with
// the layer in a process of its own and prints what happened, one line at a
// time, flushed at once.
#include <dirent.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include "child_process.h"
#include "child_role.h"
#include "win32.h"

namespace kernel_test {
namespace {

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

// Blocks until the parent sends a line or closes our input.
void await_parent() {
    char line[64];
    if (fgets(line, sizeof line, stdin) == nullptr) return;
}

int open_mapping(const std::vector<std::string>& argv) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[0].c_str());
    if (mapping == nullptr) {
        say("open-failed %u", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) return 2;
    say("read %s", view);
    strcpy(view + 5000, "written by the child");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
}

int create_mapping(const std::vector<std::string>& argv) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(atol(argv[1].c_str())), argv[0].c_str());
    if (mapping == nullptr) {
        say("create-failed %u", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    say("created %u", static_cast<unsigned>(GetLastError()));
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) return 2;
    say("read %s", view + atol(argv[2].c_str()));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
}

// Creates (size given) or opens (size "open") a mapping, writes into it and
// holds handle and view until told to let go.
int hold_mapping(const std::vector<std::string>& argv) {
    bool open = strcmp(argv[1].c_str(), "open") == 0;
    HANDLE mapping =
        open ? OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[0].c_str())
             : CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(atol(argv[1].c_str())), argv[0].c_str());
    DWORD error = GetLastError();
    if (mapping == nullptr) {
        say("failed %u", static_cast<unsigned>(error));
        return 0;
    }
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (view == nullptr) return 2;
    strcpy(view + 100, "held by the child");
    say("holding %u", static_cast<unsigned>(error));
    await_parent();
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    say("released");
    return 0;
}

int wait_event(const std::vector<std::string>& argv) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[0].c_str());
    if (event == nullptr) {
        say("open-failed %u", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    say("waiting");
    int count = atoi(argv[2].c_str());
    for (int i = 0; i < count; ++i) {
        say("wait %u", static_cast<unsigned>(
                           WaitForSingleObject(event, static_cast<DWORD>(atol(argv[1].c_str())))));
    }
    CloseHandle(event);
    return 0;
}

int set_event(const std::vector<std::string>& argv) {
    HANDLE event = OpenEventA(static_cast<DWORD>(strtoul(argv[1].c_str(), nullptr, 0)), FALSE,
                              argv[0].c_str());
    if (event == nullptr) {
        say("open-failed %u", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    int count = atoi(argv[2].c_str());
    for (int i = 0; i < count; ++i) {
        BOOL done = SetEvent(event);
        say("set %d %u", done, static_cast<unsigned>(done ? 0 : GetLastError()));
    }
    CloseHandle(event);
    return 0;
}

int create_event(const std::vector<std::string>& argv) {
    HANDLE event = CreateEventA(nullptr, FALSE, atoi(argv[1].c_str()), argv[0].c_str());
    if (event == nullptr) {
        say("create-failed %u", static_cast<unsigned>(GetLastError()));
        return 0;
    }
    say("created %u", static_cast<unsigned>(GetLastError()));
    say("wait %u", static_cast<unsigned>(WaitForSingleObject(event, 0)));
    CloseHandle(event);
    return 0;
}

// Creates and closes the same name over and over while other processes do
// the same. Whenever we hold the object, the name must lead to it: a second
// handle opened by name sees what the first one wrote.
int churn_mapping(const std::vector<std::string>& argv) {
    int iterations = atoi(argv[1].c_str());
    for (int i = 0; i < iterations; ++i) {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                            argv[0].c_str());
        if (mapping == nullptr) {
            say("create-failed %d %u", i, static_cast<unsigned>(GetLastError()));
            return 0;
        }
        auto* view = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        HANDLE again = OpenFileMappingA(FILE_MAP_WRITE, FALSE, argv[0].c_str());
        auto* second =
            again != nullptr
                ? static_cast<volatile LONG*>(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0))
                : nullptr;
        if (view == nullptr || second == nullptr) {
            say("open-failed %d %u", i, static_cast<unsigned>(GetLastError()));
            return 0;
        }
        LONG token = static_cast<LONG>(getpid()) * 1000 + i % 1000;
        InterlockedExchange(view + 16 + getpid() % 64, token);
        if (second[16 + getpid() % 64] != token) {
            say("mismatch %d", i);
            return 0;
        }
        UnmapViewOfFile(const_cast<LONG*>(second));
        CloseHandle(again);
        UnmapViewOfFile(const_cast<LONG*>(view));
        CloseHandle(mapping);
    }
    say("ok");
    return 0;
}

// Writes what a started program sees into a file: working directory,
// session, open descriptors, VESK_KERNEL_TEST and argv, as NUL-terminated "key=value" records.
int print_argv(const std::vector<std::string>& args) {
    // The whole command line as the process received it, its own name included.
    std::vector<std::string> argv;
    {
        FILE* cmdline = fopen("/proc/self/cmdline", "rb");
        if (cmdline == nullptr) return 2;
        std::string word;
        for (int c = fgetc(cmdline); c != EOF; c = fgetc(cmdline)) {
            if (c == '\0') {
                argv.push_back(word);
                word.clear();
            } else {
                word += static_cast<char>(c);
            }
        }
        fclose(cmdline);
    }
    std::string report = "sid=" + std::to_string(getsid(0)) + '\0';
    char directory[4096];
    if (getcwd(directory, sizeof directory) != nullptr)
        report += "cwd=" + std::string(directory) + '\0';
    std::string descriptors;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(listing)) {
            if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(listing)) continue;
            descriptors += std::string(entry->d_name) + ",";
        }
        closedir(listing);
    }
    report += "fds=" + descriptors + '\0';
    if (const char* value = getenv("VESK_KERNEL_TEST"))
        report += "env=" + std::string(value) + '\0';
    for (const std::string& word : argv) report += "arg=" + word + '\0';
    FILE* out = fopen(args[0].c_str(), "wb");
    if (out == nullptr) return 2;
    fwrite(report.data(), 1, report.size(), out);
    return fclose(out) == 0 ? 0 : 2;
}

// Two threads start short programs at the same time, each waiting for its
// own: every start must come back and every program must end.
int launch_concurrently(const std::vector<std::string>& argv) {
    int rounds = atoi(argv[0].c_str());
    int failures[2] = {0, 0};
    auto launch = [rounds](int* failed) {
        for (int i = 0; i < rounds; ++i) {
            char line[] = "/bin/true";
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                nullptr, &startup, &started)) {
                ++*failed;
                continue;
            }
            if (WaitForSingleObject(started.hProcess, test_support::CHILD_WAIT_MS) != WAIT_OBJECT_0)
                ++*failed;
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        }
    };
    std::thread first(launch, &failures[0]);
    std::thread second(launch, &failures[1]);
    first.join();
    second.join();
    say("failed %d", failures[0] + failures[1]);
    return 0;
}

}  // namespace

// Each role checks its argument count; a wrong count is a mistake in the test.
CHILD_ROLE(open_mapping) {
    return args.size() == 1 ? open_mapping(args) : 3;
}
CHILD_ROLE(create_mapping) {
    return args.size() == 3 ? create_mapping(args) : 3;
}
CHILD_ROLE(hold_mapping) {
    return args.size() == 2 ? hold_mapping(args) : 3;
}
CHILD_ROLE(wait_event) {
    return args.size() == 3 ? wait_event(args) : 3;
}
CHILD_ROLE(set_event) {
    return args.size() == 3 ? set_event(args) : 3;
}
CHILD_ROLE(create_event) {
    return args.size() == 2 ? create_event(args) : 3;
}
CHILD_ROLE(churn_mapping) {
    return args.size() == 2 ? churn_mapping(args) : 3;
}
CHILD_ROLE(launch_concurrently) {
    return args.size() == 1 ? launch_concurrently(args) : 3;
}
CHILD_ROLE(print_argv) {
    return !args.empty() ? print_argv(args) : 3;
}
CHILD_ROLE(code_page) {
    say("acp %u", GetACP());
    return 0;
}

}  // namespace kernel_test
