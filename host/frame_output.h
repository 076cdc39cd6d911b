// How `vesk read` hands its frames to the system: each frame in one write
// straight from the frame's buffer, with no copy through stdio's buffer, and
// standard output's pipe made large enough that a reader on the other side
// takes a frame in few turns. What these need differs per platform; the
// build compiles the one file of the platform.
#pragma once

#include <cstddef>
#include <cstdio>

// Writes `first` and then `second` (which may be empty) to `stream`'s file
// as one gathered write, after whatever stdio still holds for it; false on
// a write error (a closed pipe included).
bool write_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                    size_t second_bytes);
// When `stream` is a pipe, asks the system to let it hold `bytes`; nothing
// happens where the system does not allow it. True when the pipe holds at
// least that much afterwards.
bool enlarge_output_pipe(FILE* stream, size_t bytes);
