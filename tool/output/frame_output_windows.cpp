// write_gathered and enlarge_output_pipe for Windows builds of the tool. The
// C runtime has no gathered write, and an anonymous pipe's size is fixed when
// it is created (by whoever started the tool), so the parts go out one after
// the other: into a pipe through the interruptible writer (output_wait.h),
// otherwise through stdio, which writes a block this large without copying
// it into its buffer first. No page is lent: every frame is copied.
#include "frame_output.h"
#include "output_wait_windows.h"

#include <cstdlib>

bool write_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                    size_t second_bytes) {
    if (AbandonableWrite* writer = interruptible_writer(stream)) {
        // Whatever stdio still holds goes first; from here on stdio holds
        // nothing, so its lock is never taken around a write that waits.
        if (std::fflush(stream) != 0) return false;
        return writer->write(first, first_bytes) &&
               (second_bytes == 0 || writer->write(second, second_bytes));
    }
    if (std::fwrite(first, 1, first_bytes, stream) != first_bytes) return false;
    if (second_bytes > 0 && std::fwrite(second, 1, second_bytes, stream) != second_bytes)
        return false;
    return std::fflush(stream) == 0;
}

bool enlarge_output_pipe(FILE*, size_t) {
    return false;
}

size_t lendable_pipe_bytes(FILE*) {
    return 0;
}

bool pipe_read_by_copying_programs(FILE*) {
    return false;
}

bool lend_gathered(FILE* stream, const void* first, size_t first_bytes, const void* second,
                   size_t second_bytes) {
    return write_gathered(stream, first, first_bytes, second, second_bytes);
}

bool pipe_bytes_taken(FILE*, uint64_t, uint64_t*) {
    return false;
}

uint8_t* allocate_frame_memory(size_t bytes) {
    return static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
}

void release_frame_memory(uint8_t* memory, size_t) {
    std::free(memory);
}
