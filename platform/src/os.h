// What the layer asks of the operating system beyond plain POSIX: the seam
// between the portable logic in platform/src/ and the calls one kernel
// offers. Everything here is implemented for Linux in platform/src/linux/,
// one file per concern; a port to another system writes the same functions
// in a folder of its own (platform/src/linux/README.md lists them, with the
// Linux calls each one stands on and what a port would use instead).
//
// Every function keeps the POSIX manner: -1 (or false) with errno set on
// failure, so the callers map errno to a Win32 error as they do for any
// other call.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32.h"

namespace vesk::win32::os {

// Waiting on a 32-bit word in memory shared between processes
// (linux/futex.cpp).

// Sleeps while *word still holds `expected`, until a wake or the absolute
// CLOCK_MONOTONIC `deadline` (null: no deadline). 0 when woken (perhaps
// spuriously); -1 with errno ETIMEDOUT, EAGAIN (the word differed), EINTR or
// another error.
long wait_on_word(uint32_t* word, uint32_t expected, const timespec* deadline);

// Wakes up to `count` threads of any process sleeping on the word.
void wake_word(uint32_t* word, int count);

// Anonymous shared memory (linux/anonymous_memory.cpp).

// A descriptor of a new, empty, unnamed shared-memory file, close-on-exec;
// -1 with errno.
int create_anonymous_memory();

// Gives the file `size` bytes of storage now, so that running out of memory
// fails here and not at the first touch of a page; 0 or an errno value.
int reserve_memory(int fd, off_t size);

// Bringing memory in ahead of use (linux/populate_memory.cpp).

// Makes the pages of [address, address + bytes) present in the calling
// process's page tables, writable where the mapping is, as a first touch of
// each would; the range is widened to whole pages. 0, or -1 with errno
// (ENOSYS where the kernel cannot do it, ENOMEM for a range not all mapped).
int populate_memory(void* address, size_t bytes);

// The number of processors the calling process may run on, at least 1.
unsigned usable_processor_count();

// Handles of processes we started (linux/process_handle.cpp).

// A close-on-exec descriptor that stands for the process `pid` and tells
// when it exits, or -1 when the kernel offers none.
int open_process_handle(pid_t pid);

// Waits until the process behind `handle` has exited or `milliseconds` have
// passed (INFINITE: no bound); reaps it if it is our child. 1 when it has
// exited, 0 when the time ran out, -1 with errno.
int wait_for_process_exit(int handle, DWORD milliseconds);

// Ranges of descriptors, for the child between fork and exec
// (linux/descriptor_ranges.cpp). Both are async-signal-safe and return false
// when the kernel cannot do it in one call; the caller then walks the range.

// Marks every descriptor from `first` on close-on-exec.
bool mark_close_on_exec_from(unsigned first);
// Closes the descriptors in [first, last].
bool close_descriptor_range(unsigned first, unsigned last);

// Who is at the other end of a local socket (linux/peer_credentials.cpp).

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The credentials of the process that connected `fd`, taken at connect time.
bool connection_peer(int fd, PeerCredentials* peer);

// Asks the kernel to attach the sender's credentials, as of the sending
// moment, to every record received on `fd` (see receive_batch in
// message_wire.h, which reads them).
void ask_for_sender_credentials(int fd);

// The calling process (linux/process_self.cpp).

// The kernel's id of the calling thread, unique across the machine while the
// thread lives.
pid_t current_thread_id();

// Writes the path of the running program, without a terminating zero, into
// `path` (at most `size` bytes). Its length, or -1 with errno.
ssize_t executable_path(char* path, size_t size);

// A short path that leads into the directory open as `fd` (an O_PATH
// descriptor of this process), for socket addresses whose full path is longer
// than a socket address holds. Empty when the system offers none.
std::string directory_descriptor_path(int fd);

}  // namespace vesk::win32::os
