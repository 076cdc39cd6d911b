// Named and unnamed mutexes, shared between processes.
//
// The lock is a process-shared, robust, recursive pthread mutex in the shared
// object's header page: robust, because a Win32 mutex whose owning thread
// ends without releasing it is abandoned, and the next wait gets it with
// WAIT_ABANDONED; the kernel marks a robust mutex the same way when its owner
// dies, also when the whole process is killed. Recursive, because the owner
// may wait on its own mutex again and must release it as often.
//
// One departure from Windows: closing the last handle of a process to a
// mutex that the closing thread owns releases it, where Windows keeps it
// owned until the thread ends. The lock's page cannot stay mapped for a
// thread that no longer has a handle to it, and unmapping a lock its owner
// still holds would leave the owner's list of robust locks pointing into
// nothing. A mutex held through the object by another thread of the process
// keeps its page mapped until the process ends.
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "errors.h"
#include "os.h"
#include "shared_object.h"
#include "waitable.h"

namespace vesk::win32 {
namespace {

// Where the lock lies in the header page, after the header.
constexpr size_t LOCK_OFFSET = 256;
static_assert(sizeof(SharedHeader) <= LOCK_OFFSET);
static_assert(LOCK_OFFSET + sizeof(pthread_mutex_t) <= 4096);

pthread_mutex_t* lock_in(void* page) {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(page) + LOCK_OFFSET);
}

class MutexObject final : public KernelObject {
  public:
    MutexObject() : KernelObject(ObjectType::mutex) {}

    bool map() {
        void* base =
            mmap(nullptr, shared_header_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, shared.fd, 0);
        if (base == MAP_FAILED) return set_last_error_from_errno(errno), false;
        page_ = base;
        return true;
    }

    DWORD acquire(DWORD milliseconds) {
        pthread_mutex_t* lock = lock_in(page_);
        int result;
        if (milliseconds == 0) {
            result = pthread_mutex_trylock(lock);
        } else if (milliseconds == INFINITE) {
            result = pthread_mutex_lock(lock);
        } else {
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            result = pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline);
        }
        switch (result) {
            case 0:
                took();
                return WAIT_OBJECT_0;
            case EOWNERDEAD:
                // The dead owner's work may be half done; on Windows the new
                // owner is told so and carries on, and so does this one.
                pthread_mutex_consistent(lock);
                took();
                return WAIT_ABANDONED;
            case EBUSY:
            case ETIMEDOUT:
                return WAIT_TIMEOUT;
            default:
                set_last_error_from_errno(result);
                return WAIT_FAILED;
        }
    }

    // Named apart from KernelObject::release, which drops a reference.
    bool release_ownership() {
        const pid_t self = os::current_thread_id();
        const bool ours = owner_.load(std::memory_order_relaxed) == self;
        if (ours && --depth_ == 0) owner_.store(0, std::memory_order_relaxed);
        const int result = pthread_mutex_unlock(lock_in(page_));
        if (result == 0) return true;
        if (ours && depth_++ == 0) owner_.store(self, std::memory_order_relaxed);
        SetLastError(result == EPERM ? ERROR_NOT_OWNER : win32_error_from_errno(result));
        return false;
    }

    SharedObject shared;

  private:
    ~MutexObject() override {
        if (page_ != nullptr) {
            const pid_t owner = owner_.load(std::memory_order_relaxed);
            if (owner == os::current_thread_id()) {
                while (depth_ > 0 && pthread_mutex_unlock(lock_in(page_)) == 0) --depth_;
                munmap(page_, shared_header_bytes());
            } else if (owner == 0) {
                munmap(page_, shared_header_bytes());
            }
            // Held by another thread of ours: the page stays (see above).
        }
        close_shared_object(&shared);
    }

    void took() {
        const pid_t self = os::current_thread_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
        } else {
            depth_ = 1;
            owner_.store(self, std::memory_order_relaxed);
        }
    }

    void* page_ = nullptr;
    // The thread of this process that holds the lock through this object, and
    // how often it took it; only the owner changes them while it owns it.
    std::atomic<pid_t> owner_{0};
    int depth_ = 0;
};

MutexObject* new_mutex_object() {
    MutexObject* mutex = new (std::nothrow) MutexObject;
    if (mutex == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return mutex;
}

}  // namespace

bool initialise_shared_mutex(int fd) {
    void* page = mmap(nullptr, shared_header_bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) return set_last_error_from_errno(errno), false;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int result = pthread_mutex_init(lock_in(page), &attributes);
    pthread_mutexattr_destroy(&attributes);
    munmap(page, shared_header_bytes());
    if (result != 0) return set_last_error_from_errno(result), false;
    return true;
}

DWORD wait_for_mutex(KernelObject* object, DWORD milliseconds) {
    return static_cast<MutexObject*>(object)->acquire(milliseconds);
}

}  // namespace vesk::win32

using namespace vesk::win32;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    MutexObject* mutex = new_mutex_object();
    if (mutex == nullptr) return nullptr;
    SharedHeader initial{};
    initial.kind = static_cast<uint32_t>(SharedKind::mutex);
    const CreateResult result = create_shared_object(name, initial, &mutex->shared);
    if (result == CreateResult::failed || !mutex->map()) {
        mutex->release();
        return nullptr;
    }
    // An existing mutex keeps its owner: the request for ownership is ignored.
    if (result == CreateResult::created && initialOwner) mutex->acquire(0);
    HANDLE handle = insert_handle(mutex, MUTEX_ALL_ACCESS);
    if (handle != nullptr)
        SetLastError(result == CreateResult::existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenMutexA(DWORD desiredAccess, BOOL, LPCSTR name) {
    MutexObject* mutex = new_mutex_object();
    if (mutex == nullptr) return nullptr;
    if (!open_shared_object(name, SharedKind::mutex, &mutex->shared) || !mutex->map()) {
        mutex->release();
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insert_handle(mutex, desiredAccess);
}

BOOL ReleaseMutex(HANDLE handle) {
    ObjectRef ref = reference_handle(handle, ObjectType::mutex);
    if (!ref) return FALSE;
    return static_cast<MutexObject*>(ref.get())->release_ownership() ? TRUE : FALSE;
}
