// What frame_output_windows.cpp needs of output_wait_windows.cpp (see
// output_wait.h).
#pragma once

#include <cstdio>

#include "abandonable_write.h"

// The writer that `stream`'s bytes go through once it was made
// interruptible; null when they are written through stdio as before.
AbandonableWrite* interruptible_writer(FILE* stream);
