// The file `vesk read -o PATH` writes into, opened as carefully as the
// serving run's marker: the path may lie in a folder other users write into
// (a shared, sticky /tmp), where any of them can plant a link, a file or a
// FIFO under the name before the read starts. So a link at the path is never
// followed, not even a dangling one; a new file is created exclusively; an
// existing regular file is taken only with --force, and then replaced by a new
// file of the tool's own renamed into its place, so no byte is ever written
// into a file the read did not create. A FIFO or a character device
// (/dev/null) is written as before, without truncation: it is where another
// program waits for the frames. What the system calls are differs per
// platform: output_file_<platform>.cpp.
#pragma once

#include <cstdio>
#include <string>

enum class OutputOpening {
    Opened,       // the stream is ready for the frames
    Refused,      // nothing opened; `error` says why in one line
    Interrupted,  // interrupt_output_waits() ended the wait for a FIFO's reader
};

// Whether open_output_file would take `path` as it is now, creating and
// opening nothing: false with the refusal's line otherwise. The read asks
// before it connects, so that a path it must refuse does not cost the
// serving run its client; open_output_file judges again as it opens.
bool output_file_acceptable(const std::string& path, bool force, std::string& error);
// Opens `path` for the frames. On Opened, `*stream` is the open stream (the
// caller closes it), not inherited by programs the tool starts. A FIFO's
// open waits for a program that reads it, after calling `waiting` once so
// the user knows why nothing happens; interrupt_output_waits (output_wait.h)
// ends that wait.
OutputOpening open_output_file(const std::string& path, bool force, FILE** stream,
                               std::string& error, void (*waiting)(const std::string& path));

// What the platform found at an existing path, for the line of a refusal.
enum class ExistingKind { Link, Directory, RegularFile, Socket, BlockDevice, Other };

// The one line that refuses `path` because `kind` is there (output_file.cpp).
std::string output_refusal(const std::string& path, ExistingKind kind);
