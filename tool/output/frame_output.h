// How `vesk read` hands its frames to the system: each frame in one write
// straight from the frame's buffer, with no copy through stdio's buffer, and
// standard output's pipe made large enough that a reader on the other side
// takes a frame in few turns. What these need differs per platform; the
// build compiles the one file of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Lending pages to a pipe. Where the system allows it (Linux: vmsplice), a
// frame can go into a pipe as references to its own pages instead of a copy;
// the reader on the other end then copies straight out of the frame's
// buffer. The pipe keeps those references until its reader has taken the
// bytes, so a lent buffer must not be written again before then:
// pipe_bytes_taken tells the writer when.

// The bytes `stream`'s pipe holds at most, when pages can be lent to it; 0
// when `stream` is no pipe or the system cannot lend.
size_t lendable_pipe_bytes(FILE* stream);
// Whether lending to `stream`'s pipe is safe without being asked: every
// process that holds the pipe's read end runs a program known to take its
// input with read() (the encoders and ffmpeg), which copies the bytes out of
// the pages and lets go of them; at least one such process is seen, and none
// that is not (a program that splices the pages on, pv, or one that cannot
// be looked at). False where the system cannot tell.
bool pipe_read_by_copying_programs(FILE* stream);
// As write_gathered, with `first` and `second` lent to the pipe instead of
// copied into it. Neither may be written again before the pipe's reader has
// taken them (pipe_bytes_taken); only for a stream lendable_pipe_bytes
// accepted.
bool lend_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                   size_t second_bytes);
// Of `handed` bytes put into `stream`'s pipe so far, how many its reader has
// taken (the rest still lie in the pipe); false when the system cannot say.
bool pipe_bytes_taken(FILE* stream, uint64_t handed, uint64_t* taken);
// Memory for frame buffers that may be lent: whole pages of their own, which
// release_frame_memory gives back to the system, never to another
// allocation of this process, so that a pipe still referring to them after
// the writer let go keeps reading what was lent. Null on failure.
uint8_t* allocate_frame_memory(size_t bytes);
void release_frame_memory(uint8_t* memory, size_t bytes);
