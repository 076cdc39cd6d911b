// Interruptible writes on Windows (see output_wait.h): not yet; a write to a
// stalled pipe waits until its reader takes the bytes or goes, as before.
#include "output_wait.h"

bool make_output_interruptible(FILE*) {
    return false;
}

void interrupt_output_waits() {}
