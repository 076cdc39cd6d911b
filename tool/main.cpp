// vesk: serves the editor's frames through the output plug-in, and reads
// them back through the client plug-ins, the way an editor and an encoder do.
#include <cstdio>
#include <cstring>

#include "tool/commands/commands.h"
#include "tool/platform/exception_report.h"
#include "tool/platform/host_platform.h"

namespace {

// To stderr after a missing command, to stdout when help is asked for.
void print_usage(FILE* out) {
    std::fputs(
        "usage: vesk <command> [options]\n"
        "\n"
        "commands:\n"
        "  serve [options] OUT.avu   export a clip through vesk_srv.auo and serve it\n"
        "  read [options] IN.avu     read a served clip through a client plug-in\n"
        "  info [options] IN.avu     tell what a serving run holds, without connecting\n"
        "  config [options]          show or change the server's settings\n"
        "  --version                 show the version and the build\n"
        "\n"
        "The plug-ins are loaded from the directory of this tool (or ../lib/vesk from\n"
        "there) unless --plugins DIR is given. `vesk <command> --help` describes each\n"
        "command.\n",
        out);
}

// "vesk 0.1.0 (Windows, 32-bit)": which build a user runs, for a report.
void print_version() {
    // Bits from pointer size: 8-byte pointers give 64, 4-byte ones 32.
    std::printf("vesk %s (%s, %d-bit)\n", VESK_VERSION, build_platform(),
                static_cast<int>(sizeof(void*) * 8));
}

}  // namespace

// Returns 2 for a missing or unknown command, 0 for help and version, otherwise the command's own
// result.
static int run_command(int argc, char** argv) {
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 ||
        std::strcmp(command, "help") == 0) {
        print_usage(stdout);
        return 0;
    }
    if (std::strcmp(command, "--version") == 0 || std::strcmp(command, "version") == 0) {
        print_version();
        return 0;
    }
    // Each command gets argv shifted by one, so its argv[0] is the command's name and its options
    // follow.
    if (std::strcmp(command, "serve") == 0) return run_serve(argc - 1, argv + 1);
    if (std::strcmp(command, "read") == 0) return run_read(argc - 1, argv + 1);
    if (std::strcmp(command, "info") == 0) return run_info(argc - 1, argv + 1);
    if (std::strcmp(command, "config") == 0) return run_config(argc - 1, argv + 1);
    std::fprintf(stderr, "vesk: unknown command '%s' (try vesk --help)\n", command);
    return 2;
}

int main(int argc, char** argv) {
    // run_command runs through run_reporting_exceptions, which is given stderr.
    return run_reporting_exceptions(run_command, argc, argv, stderr);
}
