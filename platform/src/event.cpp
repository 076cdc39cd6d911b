// Named and unnamed events: the state is a futex word in the shared object's
// header, so a set in one process wakes a waiter in another. An auto-reset
// event is a latch, not a counter: a set with nobody waiting stays until one
// wait consumes it, and a second set before that changes nothing. When
// several threads wait, one set releases one of them (in no fixed order);
// a set racing with a release that has not consumed the previous set yet
// may be absorbed by it, which the latch semantics allow.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "errors.h"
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

long futex(uint32_t* word, int operation, uint32_t value, const timespec* deadline) {
    return syscall(SYS_futex, word, operation, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void wake(uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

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

// Takes the signal if it is there: consumes it for an auto-reset event.
bool try_acquire(SharedHeader* state) {
    if (state->manual_reset != 0) return __atomic_load_n(&state->signaled, __ATOMIC_SEQ_CST) == 1;
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(&state->signaled, &expected, 0, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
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
    SharedHeader* state = static_cast<EventObject*>(object)->state;
    timespec deadline = deadline_after(milliseconds == INFINITE ? 0 : milliseconds);
    for (;;) {
        if (try_acquire(state)) return WAIT_OBJECT_0;
        if (milliseconds == 0) return WAIT_TIMEOUT;
        long result = futex(&state->signaled, FUTEX_WAIT_BITSET, 0,
                            milliseconds == INFINITE ? nullptr : &deadline);
        if (result != 0 && errno == ETIMEDOUT)
            return try_acquire(state) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        if (result != 0 && errno != EAGAIN && errno != EINTR) {
            set_last_error_from_errno(errno);
            return WAIT_FAILED;
        }
    }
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
    initial.signaled = initialState ? 1 : 0;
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
    uint32_t previous = __atomic_exchange_n(&state->signaled, 1, __ATOMIC_SEQ_CST);
    if (previous == 0) wake(&state->signaled, state->manual_reset != 0 ? INT_MAX : 1);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    ObjectRef ref = reference_handle(handle, ObjectType::event);
    EventObject* event = checked(ref, EVENT_MODIFY_STATE);
    if (event == nullptr) return FALSE;
    __atomic_store_n(&event->state->signaled, 0, __ATOMIC_SEQ_CST);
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
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
    }
}
