// Threads of the process: CreateThread starts one, and its handle is
// signalled once the thread has ended, as on Windows.
//
// "Ended" means what Windows means: the thread is gone from the system, so a
// mutex it still owned has been abandoned by then and the next wait sees
// WAIT_ABANDONED. A flag set when the start routine returns would come too
// early (the kernel abandons a robust lock only as the thread exits), so the
// wait joins the thread: the first wait that sees it end joins it, and later
// ones find it joined. A thread nobody joins is detached when its last
// reference goes, so it leaves nothing behind either way.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

#include "errors.h"
#include "handle_table.h"
#include "waitable.h"

namespace vesk::win32 {
namespace {

class ThreadObject final : public KernelObject {
  public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter)
        : KernelObject(ObjectType::thread), start(start), parameter(parameter) {}

    const LPTHREAD_START_ROUTINE start;
    const LPVOID parameter;
    pthread_t id{};
    bool started = false;
    // Serialises the joins; `joined` is read and written under it.
    std::timed_mutex join_lock;
    bool joined = false;

  private:
    ~ThreadObject() override {
        if (started && !joined) pthread_detach(id);
    }
};

// The thread's body. The start routine's result is not kept: nothing here
// asks for a thread's exit code.
void* run_thread(void* argument) {
    auto* thread = static_cast<ThreadObject*>(argument);
    thread->start(thread->parameter);
    thread->release();  // the running thread's own reference
    return nullptr;
}

timespec monotonic_deadline(int64_t deadline_ns) {
    return timespec{static_cast<time_t>(deadline_ns / 1000000000),
                    static_cast<long>(deadline_ns % 1000000000)};
}

}  // namespace

DWORD wait_for_thread(KernelObject* object, DWORD milliseconds) {
    auto* thread = static_cast<ThreadObject*>(object);
    const int64_t deadline_ns = monotonic_ns() + int64_t{milliseconds} * 1000000;
    std::unique_lock<std::timed_mutex> lock(thread->join_lock, std::defer_lock);
    if (milliseconds == INFINITE) {
        lock.lock();
    } else if (!lock.try_lock_for(std::chrono::milliseconds(milliseconds))) {
        return WAIT_TIMEOUT;  // another wait is joining it, and it has not ended
    }
    if (thread->joined) return WAIT_OBJECT_0;
    int result;
    if (milliseconds == INFINITE) {
        result = pthread_join(thread->id, nullptr);
    } else if (milliseconds == 0) {
        result = pthread_tryjoin_np(thread->id, nullptr);
    } else {
        const timespec deadline = monotonic_deadline(deadline_ns);
        result = pthread_clockjoin_np(thread->id, nullptr, CLOCK_MONOTONIC, &deadline);
    }
    if (result == 0) {
        thread->joined = true;
        return WAIT_OBJECT_0;
    }
    if (result == EBUSY || result == ETIMEDOUT) return WAIT_TIMEOUT;
    set_last_error_from_errno(result);
    return WAIT_FAILED;
}

}  // namespace vesk::win32

using namespace vesk::win32;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    // Only threads that start at once are offered; nothing here suspends one.
    if (start == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = new (std::nothrow) ThreadObject(start, parameter);
    if (thread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    thread->retain();  // the running thread's reference, released as it ends
    const int result = pthread_create(&thread->id, &attributes, run_thread, thread);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        thread->release();
        thread->release();
        set_last_error_from_errno(result);
        return nullptr;
    }
    thread->started = true;
    // The thread's id is the system's id of the thread, which only the
    // thread itself can read; the handle is what callers wait on here.
    if (threadId != nullptr) *threadId = 0;
    return insert_handle(thread, THREAD_ALL_ACCESS);
}
