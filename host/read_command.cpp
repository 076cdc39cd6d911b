/*
 * Stub `vesk read` command: prints that it is unavailable and returns exit status 2.
 */
#include <cstdio>

#include "commands.h"

int run_read(int, char**) {
    std::fputs("vesk read: not available in this build\n", stderr);
    return 2;
}
