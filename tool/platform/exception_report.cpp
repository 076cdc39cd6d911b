/*
 * Runs a command and passes its status through; any exception becomes one "vesk:" line on `errors`
 * and status 1, out-of-memory caught first with fixed words.
 */
#include "exception_report.h"

#include <exception>
#include <new>

int run_reporting_exceptions(Command command, int argc, char** argv, FILE* errors) {
    try {
        return command(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vesk: out of memory\n", errors);
    } catch (const std::exception& failure) {
        std::fprintf(errors, "vesk: %s\n", failure.what());
    } catch (...) {
        std::fputs("vesk: the command failed with an unknown exception\n", errors);
    }
    return 1;
}
