// A write of `vesk read`'s frames that the user's interrupt can end. The
// program on the other side of the tool's output pipe may stop reading (it
// was stopped, or it never reads): a write then waits for room that may not
// come for a long time, and Ctrl+C must still end the read at once, with the
// client closed so the serving run hears the disconnect. The platform's file
// (output_wait_<platform>.cpp) says how a write is kept from waiting where
// no one can end the wait.
#pragma once

#include <cstdio>

// Makes the writes of frame_output.h into `stream` end when
// interrupt_output_waits is called, where the platform can do so for this
// kind of output; call it once, before the first write. Only a pipe can stall
// for good, so nothing changes for other outputs (a file or a device never
// waits for a reader). True when the writes are interruptible afterwards.
bool make_output_interruptible(FILE* stream);
// Ends the wait of every write to an interruptible output, now and from then
// on: a write that would have to wait fails instead, while one that finds
// room still goes out whole. One-way, for the user's interrupt; safe from any
// thread (not from a signal handler).
void interrupt_output_waits();
// The last step of a read, after its teardown (the client closed, the
// interrupt handler removed): where the interrupt left a write behind inside
// the system (output_wait_windows.cpp), ends the process at once with
// `exit_code`, so that the thread in that write, which may never return,
// takes no part in the process's end; otherwise returns `exit_code`.
int end_of_output(int exit_code);
