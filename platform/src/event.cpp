// Named and unnamed events: the state lives in the shared object's header
// page, so a set in one process wakes a waiter in another.
//
// A manual-reset event is a shared word (os::wait_on_word), 1 while set.
//
// An auto-reset event releases one waiting thread per set, and a set with
// nobody waiting stays until one wait consumes it (a latch, not a counter: a
// second set before that changes nothing). On Windows the set picks the
// thread it releases at once; here the released thread runs later, so a set
// grants a release to the threads that were waiting when it came, and only
// they may take it: a thread that starts waiting afterwards (also one just
// released, waiting again) must not take it from them. Waiters therefore
// join a "new" group; a set that finds no unreleased thread in the "old"
// group first turns the new group into the old one (a new epoch), then
// grants the release there. A waiter knows its group by the epoch it joined
// in: the old one once the epoch has moved on. The epoch is 64 bits, so it
// never comes back to a value a sleeping waiter holds, however long that
// waiter sleeps (a thread stopped in a debugger while others go on) and
// however many epochs pass meanwhile. One 16-byte word holds the latch, the
// releases granted and not yet taken, both groups' sizes and the epoch, and
// every change is one 16-byte compare-and-swap of it, so no release is lost
// or taken twice. Waiters sleep on a second, 32-bit word that each set
// advances.
//
// A waiter killed while it waits stays counted in its group; a set granted
// to it is lost. The events of a serving run live only as long as the run.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "errors.h"
#include "os.h"
#include "shared_object.h"
#include "waitable.h"

namespace vesk::win32 {
namespace {

class EventObject final : public KernelObject {
  public:
    EventObject() : KernelObject(ObjectType::event) {}
    SharedObject shared;
    SharedHeader* state = nullptr;  // the header page, mapped shared

  private:
    ~EventObject() override {
        if (state != nullptr) munmap(state, shared_header_bytes());
        close_shared_object(&shared);
    }
};

bool map_state(EventObject* event) {
    void* base = mmap(nullptr, shared_header_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED,
                      event->shared.fd, 0);
    if (base == MAP_FAILED) return set_last_error_from_errno(errno), false;
    event->state = static_cast<SharedHeader*>(base);
    return true;
}

timespec deadline_after(DWORD milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

// The waiting state of an auto-reset event sits in the header page behind
// the shared header, aligned for the 16-byte compare-and-swap. The page
// starts zeroed; the creator's initial state is the latch it leaves in
// SharedHeader::waiting, and the word keeps the latch relative to it, so a
// zero word is the event as created.
constexpr size_t WAITING_OFFSET = 64;
static_assert(sizeof(SharedHeader) <= WAITING_OFFSET, "the waiting word overlaps the header");
static_assert(WAITING_OFFSET % 16 == 0, "the waiting word must be 16-byte aligned");

using WaitingWord = unsigned __int128;

WaitingWord* waiting_word(SharedHeader* header) {
    return reinterpret_cast<WaitingWord*>(reinterpret_cast<char*>(header) + WAITING_OFFSET);
}

// The 16-byte compare-and-swap (cmpxchg16b), kept out of line so that only
// this function needs the instruction enabled. On failure `expected` becomes
// the value found.
#if defined(__x86_64__)
__attribute__((target("cx16"), noinline))
#endif
bool compare_exchange_16(WaitingWord* word, WaitingWord* expected, WaitingWord desired) {
    const WaitingWord found = __sync_val_compare_and_swap(word, *expected, desired);
    if (found == *expected) return true;
    *expected = found;
    return false;
}

// The fields of the waiting word: the low half holds the latch and three
// counts of 21 bits (two million threads each), the high half the epoch.
struct WaitingState {
    uint64_t latch;      // 1: set with nobody to release; the next wait takes it
    uint64_t releases;   // granted to the old group, not yet taken
    uint64_t old_group;  // waiting threads that came before the current epoch
    uint64_t new_group;  // waiting threads of the current epoch
    uint64_t epoch;

    static constexpr uint64_t COUNT_MASK = (uint64_t{1} << 21) - 1;

    static WaitingState unpack(WaitingWord word, uint64_t initial_latch) {
        const auto low = static_cast<uint64_t>(word);
        return {(low & 1) ^ initial_latch, (low >> 1) & COUNT_MASK, (low >> 22) & COUNT_MASK,
                (low >> 43) & COUNT_MASK, static_cast<uint64_t>(word >> 64)};
    }
    WaitingWord pack(uint64_t initial_latch) const {
        const uint64_t low = (latch ^ initial_latch) | (releases & COUNT_MASK) << 1 |
                             (old_group & COUNT_MASK) << 22 | (new_group & COUNT_MASK) << 43;
        return static_cast<WaitingWord>(epoch) << 64 | low;
    }
};

// Applies `change` to the state until a compare-and-swap succeeds; `change`
// returns false to leave it as it is. Returns whether it changed it.
template <typename Change>
bool update_waiting(SharedHeader* header, Change change) {
    const uint64_t initial_latch = __atomic_load_n(&header->waiting, __ATOMIC_RELAXED) & 1;
    WaitingWord* word = waiting_word(header);
    // An atomic load of the word: the exchange writes back only what it finds.
    WaitingWord seen = 0;
    compare_exchange_16(word, &seen, seen);
    for (;;) {
        WaitingState state = WaitingState::unpack(seen, initial_latch);
        if (!change(state)) return false;
        if (compare_exchange_16(word, &seen, state.pack(initial_latch))) return true;
    }
}

void set_auto_reset(SharedHeader* header) {
    bool granted = false;
    update_waiting(header, [&](WaitingState& state) {
        granted = false;
        if (state.releases < state.old_group) {
            granted = true;
        } else if (state.new_group != 0) {
            state.old_group += state.new_group;
            state.new_group = 0;
            state.epoch += 1;
            granted = true;
        } else if (state.latch == 0) {
            state.latch = 1;
            return true;
        } else {
            return false;
        }
        state.releases += 1;
        return true;
    });
    if (!granted) return;
    // Which sleeper the release is for is not known here: every waiter looks.
    __atomic_add_fetch(&header->signaled, 1, __ATOMIC_SEQ_CST);
    os::wake_word(&header->signaled, INT_MAX);
}

// A wait on an auto-reset event: takes the latch or joins the new group.
class AutoResetWait {
  public:
    explicit AutoResetWait(SharedHeader* header) : header_(header) {}

    // True when the latch was taken; otherwise the caller is now a waiter.
    bool take_latch_or_join() {
        bool taken = false;
        update_waiting(header_, [&](WaitingState& state) {
            taken = state.latch != 0;
            if (taken)
                state.latch = 0;
            else
                state.new_group += 1;
            epoch_ = state.epoch;
            return true;
        });
        return taken;
    }

    // Takes a release granted to the old group if the caller belongs to it.
    bool take_release() {
        return update_waiting(header_, [&](WaitingState& state) {
            if (state.epoch == epoch_ || state.releases == 0) return false;
            state.releases -= 1;
            state.old_group -= 1;
            return true;
        });
    }

    // Leaves the waiters when the time is up; true when a release granted
    // meanwhile was taken instead.
    bool take_release_or_leave() {
        bool taken = false;
        update_waiting(header_, [&](WaitingState& state) {
            bool old = state.epoch != epoch_;
            taken = old && state.releases != 0;
            if (taken) state.releases -= 1;
            if (old)
                state.old_group -= 1;
            else
                state.new_group -= 1;
            return true;
        });
        return taken;
    }

  private:
    SharedHeader* header_;
    uint64_t epoch_ = 0;
};

// The latch alone, for a wait that does not sleep.
bool take_latch(SharedHeader* header) {
    return update_waiting(header, [](WaitingState& state) {
        if (state.latch == 0) return false;
        state.latch = 0;
        return true;
    });
}

DWORD wait_for_manual_reset(SharedHeader* header, DWORD milliseconds) {
    timespec deadline = deadline_after(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        if (__atomic_load_n(&header->signaled, __ATOMIC_SEQ_CST) != 0) return WAIT_OBJECT_0;
        if (milliseconds == 0) return WAIT_TIMEOUT;
        long result =
            os::wait_on_word(&header->signaled, 0, milliseconds == INFINITE ? nullptr : &deadline);
        if (result != 0 && errno == ETIMEDOUT)
            return __atomic_load_n(&header->signaled, __ATOMIC_SEQ_CST) != 0 ? WAIT_OBJECT_0
                                                                             : WAIT_TIMEOUT;
        if (result != 0 && errno != EAGAIN && errno != EINTR) {
            set_last_error_from_errno(errno);
            return WAIT_FAILED;
        }
    }
}

DWORD wait_for_auto_reset(SharedHeader* header, DWORD milliseconds) {
    if (milliseconds == 0) return take_latch(header) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    AutoResetWait wait(header);
    if (wait.take_latch_or_join()) return WAIT_OBJECT_0;
    // One deadline for the whole wait: wake-ups that find nothing (a release
    // for others, a signal) sleep only for what is left.
    timespec deadline = deadline_after(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        // The set count is read before the state, so a set after the look
        // changes it and the sleep does not begin.
        uint32_t sets = __atomic_load_n(&header->signaled, __ATOMIC_SEQ_CST);
        if (wait.take_release()) return WAIT_OBJECT_0;
        long result = os::wait_on_word(&header->signaled, sets,
                                       milliseconds == INFINITE ? nullptr : &deadline);
        if (result != 0 && errno == ETIMEDOUT)
            return wait.take_release_or_leave() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        if (result != 0 && errno != EAGAIN && errno != EINTR) {
            int failure = errno;
            if (wait.take_release_or_leave()) return WAIT_OBJECT_0;
            set_last_error_from_errno(failure);
            return WAIT_FAILED;
        }
    }
}

// The event behind a handle with the rights a caller needs, or null.
EventObject* checked(const ObjectRef& ref, DWORD needed) {
    if (!ref) return nullptr;
    if ((ref.access() & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return static_cast<EventObject*>(ref.get());
}

}  // namespace

DWORD wait_for_event(KernelObject* object, DWORD milliseconds) {
    SharedHeader* header = static_cast<EventObject*>(object)->state;
    return header->manual_reset != 0 ? wait_for_manual_reset(header, milliseconds)
                                     : wait_for_auto_reset(header, milliseconds);
}

}  // namespace vesk::win32

using namespace vesk::win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    EventObject* event = new (std::nothrow) EventObject;
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SharedHeader initial{};
    initial.kind = static_cast<uint32_t>(SharedKind::event);
    initial.manual_reset = manualReset ? 1 : 0;
    if (manualReset)
        initial.signaled = initialState ? 1 : 0;
    else
        initial.waiting = initialState ? 1 : 0;  // the latch a zero waiting word stands for
    CreateResult result = create_shared_object(name, initial, &event->shared);
    if (result == CreateResult::failed || !map_state(event)) {
        event->release();
        return nullptr;
    }
    SetLastError(result == CreateResult::existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return insert_handle(event, EVENT_ALL_ACCESS);
}

HANDLE OpenEventA(DWORD desiredAccess, BOOL, LPCSTR name) {
    EventObject* event = new (std::nothrow) EventObject;
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!open_shared_object(name, SharedKind::event, &event->shared) || !map_state(event)) {
        event->release();
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insert_handle(event, desiredAccess);
}

BOOL SetEvent(HANDLE handle) {
    ObjectRef ref = reference_handle(handle, ObjectType::event);
    EventObject* event = checked(ref, EVENT_MODIFY_STATE);
    if (event == nullptr) return FALSE;
    SharedHeader* state = event->state;
    if (state->manual_reset == 0) {
        set_auto_reset(state);
        return TRUE;
    }
    uint32_t previous = __atomic_exchange_n(&state->signaled, 1, __ATOMIC_SEQ_CST);
    if (previous == 0) os::wake_word(&state->signaled, INT_MAX);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    ObjectRef ref = reference_handle(handle, ObjectType::event);
    EventObject* event = checked(ref, EVENT_MODIFY_STATE);
    if (event == nullptr) return FALSE;
    SharedHeader* header = event->state;
    if (header->manual_reset != 0)
        __atomic_store_n(&header->signaled, 0, __ATOMIC_SEQ_CST);
    else
        take_latch(header);  // threads already released stay released, as on Windows
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    ObjectRef ref = reference_any_handle(handle);
    if (!ref) return WAIT_FAILED;
    if ((ref.access() & SYNCHRONIZE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    switch (ref.get()->type()) {
        case ObjectType::event:
            return wait_for_event(ref.get(), milliseconds);
        case ObjectType::process:
            return wait_for_process(ref.get(), milliseconds);
        case ObjectType::thread:
            return wait_for_thread(ref.get(), milliseconds);
        case ObjectType::mutex:
            return wait_for_mutex(ref.get(), milliseconds);
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
    }
}
