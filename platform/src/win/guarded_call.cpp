// A processor fault inside a guarded probe becomes its exception code instead
// of the end of the process. GCC has no __try, so a first-in-line vectored
// handler takes the fault and jumps back to the guard; it acts only for a
// guard armed on the faulting thread.
#include <setjmp.h>

#include "vesk_win32_ext.h"

namespace {

struct GuardFrame {
    jmp_buf resume;
    volatile LONG armed;
    volatile DWORD code;
};

// Per thread, so a fault on another thread never lands in this guard.
thread_local GuardFrame* active_frame = nullptr;

LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
    GuardFrame* frame = active_frame;
    if (frame == nullptr || !frame->armed) return EXCEPTION_CONTINUE_SEARCH;
    frame->armed = 0;
    frame->code = pointers->ExceptionRecord->ExceptionCode;
    longjmp(frame->resume, 1);
}

}  // namespace

DWORD vesk_run_guarded(void (*probe)(void)) {
    PVOID handler = AddVectoredExceptionHandler(1, on_exception);
    if (handler == nullptr) return STATUS_ILLEGAL_INSTRUCTION;  // no guard, no probe
    GuardFrame frame{};
    GuardFrame* outer = active_frame;
    active_frame = &frame;
    if (setjmp(frame.resume) == 0) {
        frame.armed = 1;
        probe();
        frame.armed = 0;
        frame.code = 0;
    }
    const DWORD code = frame.code;
    active_frame = outer;
    RemoveVectoredExceptionHandler(handler);
    return code;
}
