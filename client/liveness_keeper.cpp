#include "liveness_keeper.h"

#include <initializer_list>

#include "common/section_layout.h"

namespace {

// The keeper's thread does nothing but hold the mutex: a small stack is
// plenty, and a 32-bit host keeps its address space for frames.
constexpr SIZE_T KEEPER_STACK_BYTES = 64 * 1024;

DWORD WINAPI hold_mutex(LPVOID parameter) {
    auto* keeper = static_cast<LivenessKeeper*>(parameter);
    const DWORD taken = WaitForSingleObject(keeper->mutex, 0);
    // Abandoned: a client of this name died holding it; it is ours now.
    const bool owns = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
    InterlockedExchange(&keeper->held, owns ? 1 : 0);
    SetEvent(keeper->answered);
    if (!owns) return 0;
    // No deadline: the handle's close is what ends the hold, however long the
    // host keeps the clip open. A process that dies abandons the mutex.
    WaitForSingleObject(keeper->let_go, INFINITE);
    ReleaseMutex(keeper->mutex);
    return 0;
}

}  // namespace

LivenessTake keeper_take(LivenessKeeper* keeper, const char* section_name) {
    char name[CLIENT_MUTEX_NAME_CAPACITY];
    // A name too long for a mutex cannot be the server's either.
    if (!client_mutex_name(section_name, name)) return LivenessTake::none;
    keeper->mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
    if (keeper->mutex == nullptr) return LivenessTake::none;
    // Without the means to hold it, the client is served as one that never
    // takes it: the server simply does not watch it.
    keeper->answered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    keeper->let_go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (keeper->answered == nullptr || keeper->let_go == nullptr) return LivenessTake::none;
    keeper->thread = CreateThread(nullptr, KEEPER_STACK_BYTES, hold_mutex, keeper, 0, nullptr);
    if (keeper->thread == nullptr) return LivenessTake::none;
    if (WaitForSingleObject(keeper->answered, CLIENT_TIMEOUT_MS) != WAIT_OBJECT_0)
        return LivenessTake::none;
    // The thread wrote `held` before it set `answered`, which this thread saw.
    if (keeper->held != 0) return LivenessTake::held;
    // The thread found it owned: by another client, which is connecting or connected.
    return LivenessTake::busy;
}

void keeper_let_go(LivenessKeeper* keeper) {
    if (keeper->thread != nullptr) {
        SetEvent(keeper->let_go);
        // Bounded by the thread itself: once told, it only releases the
        // mutex and returns. Its end must be awaited, since it reads the
        // keeper and runs the module's code.
        WaitForSingleObject(keeper->thread, INFINITE);
        CloseHandle(keeper->thread);
        keeper->thread = nullptr;
    }
    for (HANDLE* owned : {&keeper->answered, &keeper->let_go, &keeper->mutex}) {
        if (*owned != nullptr) CloseHandle(*owned);
        *owned = nullptr;
    }
    keeper->held = 0;
}
