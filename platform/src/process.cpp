// CreateProcessA on POSIX. The program token is looked up the POSIX way: a
// name with a '/' is a path (relative to our working directory), any other
// name is searched on PATH; no ".exe" is appended and no shell runs. The
// started process gets a session of its own (the stand-in for a console of
// its own), the given working directory (missing or not a directory:
// ERROR_DIRECTORY, as Windows reports a bad lpCurrentDirectory), standard
// input from /dev/null, our standard output and error, and no other
// descriptor of ours. A missing program gives ERROR_FILE_NOT_FOUND, one that
// cannot be executed ERROR_ACCESS_DENIED.
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "command_line.h"
#include "errors.h"
#include "handle_table.h"
#include "os.h"
#include "process_launch.h"
#include "waitable.h"

extern char** environ;

namespace vesk::win32 {
namespace {

// Both handles CreateProcessA returns; the thread handle shares the
// process's exit descriptor.
class ProcessObject final : public KernelObject {
  public:
    explicit ProcessObject(int exit_descriptor)
        : KernelObject(ObjectType::process), exit_handle(exit_descriptor) {}
    const int exit_handle;  // -1 when the kernel offers no process handle: waits then fail

  private:
    ~ProcessObject() override {
        if (exit_handle >= 0) close(exit_handle);
    }
};

// Checks one candidate; 0 when it can be run, else the Win32 error.
DWORD check_program(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0)
        return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(info.st_mode) || access(path, X_OK) != 0) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

bool join(char (&out)[PATH_MAX], const char* directory, size_t directory_length, const char* name) {
    int written;
    if (directory_length == 0) {
        written = snprintf(out, sizeof out, "./%s", name);
    } else {
        written = snprintf(out, sizeof out, "%.*s/%s", static_cast<int>(directory_length),
                           directory, name);
    }
    return written > 0 && static_cast<size_t>(written) < sizeof out;
}

// Makes a relative path absolute against our working directory, since the
// program starts in another one.
DWORD make_absolute(const char* path, char (&out)[PATH_MAX]) {
    if (path[0] == '/') {
        if (strlen(path) >= sizeof out) return ERROR_FILENAME_EXCED_RANGE;
        strcpy(out, path);
        return ERROR_SUCCESS;
    }
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return win32_error_from_errno(errno);
    return join(out, here, strlen(here), path) ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

DWORD find_program(const char* name, char (&found)[PATH_MAX]) {
    if (*name == 0) return ERROR_FILE_NOT_FOUND;
    if (strchr(name, '/') != nullptr) {
        DWORD error = make_absolute(name, found);
        return error != ERROR_SUCCESS ? error : check_program(found);
    }
    const char* search = getenv("PATH");
    if (search == nullptr) search = "/usr/local/bin:/usr/bin:/bin";
    DWORD error = ERROR_FILE_NOT_FOUND;
    for (const char* entry = search;; ++entry) {
        const char* end = strchrnul(entry, ':');
        char candidate[PATH_MAX];
        if (join(candidate, entry, static_cast<size_t>(end - entry), name)) {
            DWORD checked = check_program(candidate);
            if (checked == ERROR_SUCCESS) return make_absolute(candidate, found);
            if (checked == ERROR_ACCESS_DENIED) error = checked;  // remember, keep looking
        }
        if (*end == 0) break;
        entry = end;
    }
    return error;
}

DWORD check_directory(const char* directory) {
    struct stat info {};
    if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

// An environment block ("a=b\0c=d\0\0") as a null-terminated vector into it.
char** environment_vector(char* block) {
    size_t count = 0;
    for (char* p = block; *p != 0; p += strlen(p) + 1) ++count;
    char** vector = new (std::nothrow) char*[count + 1];
    if (vector == nullptr) return nullptr;
    size_t i = 0;
    for (char* p = block; *p != 0; p += strlen(p) + 1) vector[i++] = p;
    vector[i] = nullptr;
    return vector;
}

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Enters both handles; on failure neither stays open.
bool enter_handles(ProcessObject* process, const LaunchResult& launched,
                   LPPROCESS_INFORMATION information) {
    // Each handle takes over a reference of its own.
    process->retain();
    HANDLE process_handle = insert_handle(process, SYNCHRONIZE | STANDARD_RIGHTS_REQUIRED);
    process->retain();
    HANDLE thread_handle = insert_handle(process, SYNCHRONIZE | STANDARD_RIGHTS_REQUIRED);
    if (process_handle == nullptr || thread_handle == nullptr) {
        DWORD error = GetLastError();
        if (process_handle != nullptr) CloseHandle(process_handle);
        if (thread_handle != nullptr) CloseHandle(thread_handle);
        return fail(error);
    }
    information->hProcess = process_handle;
    information->hThread = thread_handle;
    information->dwProcessId = static_cast<DWORD>(launched.pid);
    information->dwThreadId = static_cast<DWORD>(launched.pid);  // the main thread's id is the pid
    return true;
}

bool create_process(LPCSTR application, LPCSTR command_line, LPVOID environment, LPCSTR directory,
                    LPPROCESS_INFORMATION information) {
    SplitCommandLine split;
    if (!split_command_line(command_line, &split)) return fail(ERROR_NOT_ENOUGH_MEMORY);
    char program[PATH_MAX];
    DWORD error = find_program(application != nullptr ? application : split.argv[0], program);
    if (error == ERROR_SUCCESS && directory != nullptr) error = check_directory(directory);
    char** envp =
        environment != nullptr ? environment_vector(static_cast<char*>(environment)) : environ;
    if (error == ERROR_SUCCESS && envp == nullptr) error = ERROR_NOT_ENOUGH_MEMORY;
    LaunchResult launched;
    if (error == ERROR_SUCCESS) {
        LaunchRequest request{program, split.argv, envp, directory};
        if (!launch_detached(request, &launched)) error = GetLastError();
    }
    if (envp != environ) delete[] envp;
    free_command_line(&split);
    if (error != ERROR_SUCCESS) return fail(error);
    ProcessObject* process = new (std::nothrow) ProcessObject(launched.exit_handle);
    if (process == nullptr) {
        if (launched.exit_handle >= 0) close(launched.exit_handle);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    bool entered = enter_handles(process, launched, information);
    process->release();
    return entered;
}

}  // namespace

DWORD wait_for_process(KernelObject* object, DWORD milliseconds) {
    int exit_handle = static_cast<ProcessObject*>(object)->exit_handle;
    if (exit_handle < 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    const int exited = os::wait_for_process_exit(exit_handle, milliseconds);
    if (exited < 0) {
        set_last_error_from_errno(errno);
        return WAIT_FAILED;
    }
    if (exited == 0) return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
}

}  // namespace vesk::win32

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA, LPPROCESS_INFORMATION processInformation) {
    using namespace vesk::win32;
    LPCSTR line = commandLine != nullptr ? commandLine : applicationName;
    if (line == nullptr || processInformation == nullptr) return fail(ERROR_INVALID_PARAMETER);
    return create_process(applicationName, line, environment, currentDirectory, processInformation)
               ? TRUE
               : FALSE;
}
