// A critical section is a recursive mutex kept inside the caller's record:
// the same thread may enter it again, as on Windows.
#include <pthread.h>

#include <new>

#include "win32.h"

namespace {

// The mutex is built in place inside the caller's CRITICAL_SECTION, so that storage must be large
// enough and aligned enough to hold it.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "the mutex must fit the critical section's storage");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "the critical section's storage must be aligned for the mutex");

pthread_mutex_t* mutex_of(LPCRITICAL_SECTION section) {
    // std::launder is needed to reach the mutex that placement new created inside the opaque byte
    // storage.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // No heap is used, so DeleteCriticalSection only destroys the mutex, and the section must be
    // initialized again before it is used again.
    auto* mutex = new (section->opaque) pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(mutex_of(section));
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_unlock(mutex_of(section));
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(mutex_of(section));
}
