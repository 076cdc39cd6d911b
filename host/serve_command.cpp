/*
 * Reports that serving is unavailable here and exits with status 2.
 */
#include <cstdio>

#include "commands.h"

int run_serve(int, char**) {
    std::fputs("vesk serve: not available in this build\n", stderr);
    return 2;
}
