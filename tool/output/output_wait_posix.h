// What frame_output_posix.cpp and output_file_posix.cpp need of
// output_wait_posix.cpp: the wait for room in a pipe that does not wait by
// itself, and a wait the interrupt ends (see output_wait.h).
#pragma once

// Waits until `descriptor` takes bytes again (or has an error the next write
// reports); false once interrupt_output_waits was called.
bool wait_for_output_room(int descriptor);
// Waits `milliseconds` at most; true once interrupt_output_waits was called.
bool wait_for_interrupt(int milliseconds);
