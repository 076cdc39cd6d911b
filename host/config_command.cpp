/*
 * Stub `vesk config` command: prints that it is unavailable and returns exit status 2.
 */
#include <cstdio>

#include "commands.h"

int run_config(int, char**) {
    std::fputs("vesk config: not available in this build\n", stderr);
    return 2;
}
