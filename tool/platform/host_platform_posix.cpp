// The tool's platform-specific parts on POSIX (see host_platform.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "config_drivers.h"
#include "host_platform.h"
#include "vesk_win32_ext.h"

namespace {

// ---- Interrupts: the handler only writes a byte into a pipe; a watcher
// thread reads it and calls the tool's function outside the signal context.
void (*g_on_interrupt)() = nullptr;
// Read end [0] for the watcher, write end [1] for the signal handler and the stop byte; both -1
// while no handler is installed.
int g_pipe[2] = {-1, -1};
std::thread g_watcher;
// Read inside the signal handler, hence volatile sig_atomic_t.
volatile sig_atomic_t g_every_interrupt = 0;

// Async-signal-safe: one byte into the pipe. Unless every interrupt is
// taken, the first signal gives the default action back, so a second Ctrl+C
// ends a stuck process.
void on_signal(int number) {
    // The write may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(g_pipe[1], &byte, 1);
    errno = saved;
    if (g_every_interrupt == 0) signal(number, SIG_DFL);
}

// Reads the pipe until the stop byte (0) or its end.
void watch() {
    // Only the first signal byte calls g_on_interrupt; any later ones are read and dropped.
    bool handed_over = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = read(g_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the write end was closed; byte 0 is the stop that
        // remove_interrupt_handler writes.
        if (got <= 0 || byte == 0) return;
        if (!handed_over) g_on_interrupt();
        handed_over = true;
    }
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

MessageBoxReport g_report = nullptr;

// Answers IDOK whatever buttons `type` asks for, after handing the box to the tool's report.
int answer_box(void*, HWND, const char* text, const char* caption, UINT type) {
    g_report(caption, text, type);
    return IDOK;
}

}  // namespace

bool install_interrupt_handler(void (*on_interrupt)(), bool every_interrupt) {
    // A watcher still running means a handler is installed already. O_CLOEXEC keeps the pipe out
    // of programs the tool starts.
    if (g_watcher.joinable() || pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    g_on_interrupt = on_interrupt;
    g_every_interrupt = every_interrupt ? 1 : 0;
    // The thread starts before the handlers go in, so when it cannot start no signal has been
    // redirected yet.
    try {
        g_watcher = std::thread(watch);
    } catch (...) {
        remove_interrupt_handler();
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = on_signal;
    // With sa_flags zero a signal may break a blocking call with EINTR, which watch retries.
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void remove_interrupt_handler() {
    // Defaults first: a signal after the pipe is closed below would otherwise write to a closed or
    // reused descriptor.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (g_watcher.joinable()) {
        const char stop = 0;
        // Byte 0 ends watch; joining it makes sure no call of g_on_interrupt is still running on
        // return.
        [[maybe_unused]] const ssize_t ignored = write(g_pipe[1], &stop, 1);
        g_watcher.join();
    }
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    g_on_interrupt = nullptr;
}

void set_binary_mode(FILE*) {}  // POSIX streams never translate

void treat_closed_pipe_as_write_error() {
    signal(SIGPIPE, SIG_IGN);
}

bool standard_error_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool standard_output_is_pipe() {
    struct stat status {};
    return fstat(STDOUT_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

FILE* create_output_file(const std::string& path) {
    // The "e" flag, a glibc extension, opens the file with O_CLOEXEC.
    return std::fopen(path.c_str(), "wbe");
}

bool flush_to_disk(FILE* stream) {
    // fflush moves the stdio buffer into the kernel and fsync moves that to the disk; neither
    // alone reaches the disk.
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    // rename replaces `to` in one step when both are on the same file system; across file systems
    // it fails.
    return rename(from.c_str(), to.c_str()) == 0;
}

bool make_directories(const std::string& path) {
    // The search starts at 1 so a leading slash gives no empty prefix: "/a/b" makes "/a", then
    // "/a/b". An existing directory (EEXIST) counts as made.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

char path_separator() {
    return '/';
}

bool set_environment_variable(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    // When the current directory cannot be told, the relative path is handed back as it is.
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

std::string current_directory() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

std::string default_settings_directory() {
    const std::string config = environment("XDG_CONFIG_HOME");
    if (!config.empty()) return config + "/vesk";
    const std::string home = environment("HOME");
    // With neither variable set, the path is relative: ./.config/vesk.
    return (home.empty() ? std::string(".") : home) + "/.config/vesk";
}

std::string last_name_refusal() {
    const char* refusal = vesk_last_refusal();
    return refusal != nullptr ? std::string(refusal) : std::string();
}

std::string last_failure_cause() {
    const char* cause = vesk_last_failure();
    return cause != nullptr ? std::string(cause) : std::string();
}

void forget_failure_cause() {
    vesk_forget_failure();
}

std::string section_cut_note() {
    const char* note = vesk_section_cut();
    return note != nullptr ? std::string(note) : std::string();
}

std::string endpoint_folder_note() {
    const char* note = vesk_endpoint_fallback();
    return note != nullptr ? std::string(note) : std::string();
}

HINSTANCE tool_instance() {
    // The address of one of its own functions tells the layer which module is the tool.
    return vesk_module_from_address(reinterpret_cast<const void*>(&tool_instance));
}

bool answer_message_boxes(MessageBoxReport report) {
    g_report = report;
    vesk_set_message_box_handler(answer_box, nullptr);
    return true;
}

void stop_answering_message_boxes() {
    vesk_set_message_box_handler(nullptr, nullptr);
    g_report = nullptr;
}

// Without a display the layer runs the dialog's loop through a driver: the
// script of the options, or the terminal form.
int run_configuration_dialog(OUTPUT_PLUGIN_TABLE* table, HINSTANCE plugin,
                             const ConfigChanges& changes, MessageBoxReport report) {
    ScriptDriver script;
    script.changes = &changes;
    FormDriver form;
    // Any change asked for plays the script, none the terminal form; the same test picks whose
    // outcome is returned.
    if (changes.any()) {
        vesk_set_dialog_driver(drive_by_script, &script);
    } else {
        vesk_set_dialog_driver(drive_by_form, &form);
    }
    // Boxes are answered only while func_config runs; handler and driver are cleared right after
    // it.
    answer_message_boxes(report);
    table->func_config(nullptr, plugin);
    stop_answering_message_boxes();
    vesk_set_dialog_driver(nullptr, nullptr);
    return changes.any() ? script.outcome.pressed : form.outcome.pressed;
}

bool address_space_holds(uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes != static_cast<size_t>(bytes)) return false;  // beyond a 32-bit process
    // PROT_NONE with MAP_NORESERVE only reserves the range: nothing is committed or counted
    // against memory, and it is unmapped at once.
    void* reserved = mmap(nullptr, static_cast<size_t>(bytes), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    munmap(reserved, static_cast<size_t>(bytes));
    return true;
}

const char* build_platform() {
    return "Linux";
}
