// A processor fault inside a guarded probe becomes an exception code instead
// of the end of the process. Signals stand in for structured exceptions: the
// fault's handler jumps back to the guard, which restores the handlers that
// were installed before it and reports the code Windows would have raised.
#include <csetjmp>
#include <csignal>
#include <mutex>

#include "vesk_win32_ext.h"

namespace {

constexpr int GUARDED_SIGNALS[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
constexpr int GUARDED_SIGNAL_COUNT = sizeof(GUARDED_SIGNALS) / sizeof(GUARDED_SIGNALS[0]);

// Per thread, so a fault on another thread never lands in this guard.
struct GuardFrame {
    sigjmp_buf resume;
    volatile sig_atomic_t armed;
    volatile DWORD code;
};
thread_local GuardFrame* active_frame = nullptr;
// The handlers are process-wide, so guards take turns; a probe may nest one.
std::recursive_mutex guard_turn;
// What the outermost guard replaced, for faults that are not ours.
const struct sigaction* outer_previous_actions = nullptr;

DWORD code_of(int signal_number, const siginfo_t* info) {
    switch (signal_number) {
        case SIGILL:
            return info != nullptr && info->si_code == ILL_PRVOPC ? STATUS_PRIVILEGED_INSTRUCTION
                                                                  : STATUS_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            return STATUS_INTEGER_DIVIDE_BY_ZERO;
        default:
            return STATUS_ACCESS_VIOLATION;
    }
}

// A fault outside an armed guard is not ours: hand it to whoever had the
// signal before, or let the default action end the process.
void forward_to_previous(int signal_number, siginfo_t* info, void* context) {
    for (int i = 0; outer_previous_actions != nullptr && i < GUARDED_SIGNAL_COUNT; ++i) {
        if (GUARDED_SIGNALS[i] != signal_number) continue;
        const struct sigaction& previous = outer_previous_actions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal_number, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal_number);
            return;
        }
    }
    signal(signal_number, SIG_DFL);  // the faulting instruction runs again and ends the process
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
    GuardFrame* frame = active_frame;
    if (frame == nullptr || !frame->armed) {
        forward_to_previous(signal_number, info, context);
        return;
    }
    frame->armed = 0;
    frame->code = code_of(signal_number, info);
    siglongjmp(frame->resume, 1);
}

}  // namespace

DWORD vesk_run_guarded(void (*probe)(void)) {
    std::lock_guard<std::recursive_mutex> turn(guard_turn);
    struct sigaction previous_actions[GUARDED_SIGNAL_COUNT] = {};
    GuardFrame frame{};
    struct sigaction guard {};
    guard.sa_sigaction = on_fault;
    guard.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    int installed = 0;
    for (; installed < GUARDED_SIGNAL_COUNT; ++installed) {
        if (sigaction(GUARDED_SIGNALS[installed], &guard, &previous_actions[installed]) != 0) break;
    }
    const bool outermost = outer_previous_actions == nullptr;
    if (outermost) outer_previous_actions = previous_actions;
    DWORD code =
        STATUS_ILLEGAL_INSTRUCTION;  // no guard, no probe: err on the side of "unsupported"
    if (installed == GUARDED_SIGNAL_COUNT) {
        GuardFrame* outer = active_frame;
        active_frame = &frame;
        // sigsetjmp saves the signal mask so the jump back also unblocks it.
        if (sigsetjmp(frame.resume, 1) == 0) {
            frame.armed = 1;
            probe();
            frame.armed = 0;
            frame.code = 0;
        }
        code = frame.code;
        active_frame = outer;
    }
    for (int i = installed - 1; i >= 0; --i)
        sigaction(GUARDED_SIGNALS[i], &previous_actions[i], nullptr);
    if (outermost) outer_previous_actions = nullptr;
    return code;
}
