// Views of sections that someone cuts short under us. The section's file is
// the user's own, so any process of the user can ftruncate it; a view's
// pages past the new end then raise SIGBUS on their next touch, in the server
// (which writes slots, frame cells, counters and the header all over the
// section) and in every client alike.
//
// Why the mapping is kept whole here instead of SIGBUS being caught around
// the slot writes: the system's code touches the section at many points (the
// header on every message, the frame cells and write counters around each
// slot, the preparation of pages while it waits), and it is Win32 code, where
// a section cannot shrink while a handle holds it, so it has no notion of a
// fault there to recover from. Guarding each of those points would spread a
// Linux-only concern through the server and still leave the client side
// open. The layer knows every view it made and the size of its object, so it
// alone can put the object back: the fault handler gives the file its size
// again (its lost pages come back as zeros), marks the object's header as cut,
// and the faulting access runs again; every other process that maps it finds
// its pages whole too. What the section held is lost, so the cut is kept for
// the host (vesk_section_cut, which also looks for a cut no fault of this
// process has met yet: a short file or the mark), and the host ends the
// serving run the way the user's abort does, teardown and all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vesk::win32 {

// Watches the view at `base` of `length` bytes of the object `path` (for the
// note; may be "") open as `fd`, whose file's whole size is `file_size`. The
// first call installs the SIGBUS handler.
void watch_view(void* base, size_t length, int fd, uint64_t file_size, const char* path);
// Stops watching the view at `base`, before it is unmapped.
void forget_view(void* base);

}  // namespace vesk::win32
