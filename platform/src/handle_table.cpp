// Handle values carry the slot index and the slot's generation, so a handle
// closed twice (or a stale copy of one) is refused until its slot has been
// reused about a thousand times; freed slots are handed out round-robin to
// make that rarer still. Values stay below 2^32 and are multiples of four,
// like the system's own, and are never 0 or INVALID_HANDLE_VALUE.
#include <mutex>
#include <new>

#include "errors.h"
#include "handle_table.h"

namespace vesk::win32 {
namespace {

constexpr uint32_t INDEX_BITS = 20;
constexpr uint32_t MAX_SLOTS = (1u << INDEX_BITS) - 1;
constexpr uint32_t GENERATION_MASK = 0x3FF;

struct Slot {
    KernelObject* object = nullptr;  // null while free
    DWORD access = 0;
    uint32_t generation = 0;  // bumped on every close
};

struct HandleTable {
    std::mutex lock;
    Slot* slots = nullptr;
    uint32_t capacity = 0;
    uint32_t cursor = 0;  // where the search for a free slot starts
    uint32_t used = 0;
};

HandleTable& table() {
    // Never destroyed: handles may be closed by other modules' destructors.
    static HandleTable* instance = new HandleTable;
    return *instance;
}

HANDLE encode(uint32_t index, uint32_t generation) {
    uint32_t raw = ((generation & GENERATION_MASK) << INDEX_BITS) | (index + 1);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(raw) << 2);
}

// The slot a handle names if it is open now, else null. Caller holds the lock.
Slot* decode(HandleTable& handles, HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 3) != 0 || value > 0xFFFFFFFFu) return nullptr;
    uint32_t raw = static_cast<uint32_t>(value >> 2);
    uint32_t index = (raw & MAX_SLOTS);
    if (index == 0 || index > handles.capacity) return nullptr;
    Slot& slot = handles.slots[index - 1];
    if (slot.object == nullptr) return nullptr;
    if ((slot.generation & GENERATION_MASK) != (raw >> INDEX_BITS)) return nullptr;
    return &slot;
}

bool grow(HandleTable& handles) {
    uint32_t capacity = handles.capacity == 0 ? 64 : handles.capacity * 2;
    if (capacity > MAX_SLOTS) capacity = MAX_SLOTS;
    if (capacity <= handles.capacity) return false;
    Slot* slots = new (std::nothrow) Slot[capacity];
    if (slots == nullptr) return false;
    for (uint32_t i = 0; i < handles.capacity; ++i) slots[i] = handles.slots[i];
    delete[] handles.slots;
    handles.slots = slots;
    handles.cursor = handles.capacity;
    handles.capacity = capacity;
    return true;
}

}  // namespace

HANDLE insert_handle(KernelObject* object, DWORD access) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> guard(handles.lock);
    if (handles.used == handles.capacity && !grow(handles)) {
        object->release();
        SetLastError(handles.capacity == MAX_SLOTS ? ERROR_NO_SYSTEM_RESOURCES
                                                   : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (uint32_t step = 0; step < handles.capacity; ++step) {
        uint32_t index = (handles.cursor + step) % handles.capacity;
        Slot& slot = handles.slots[index];
        if (slot.object != nullptr) continue;
        slot.object = object;
        slot.access = access;
        handles.cursor = (index + 1) % handles.capacity;
        ++handles.used;
        return encode(index, slot.generation);
    }
    object->release();  // unreachable: used < capacity guarantees a free slot
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}

ObjectRef reference_handle(HANDLE handle, ObjectType type) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> guard(handles.lock);
    Slot* slot = decode(handles, handle);
    if (slot == nullptr || slot->object->type() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    slot->object->retain();
    return ObjectRef(slot->object, slot->access);
}

ObjectRef reference_any_handle(HANDLE handle) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> guard(handles.lock);
    Slot* slot = decode(handles, handle);
    if (slot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    slot->object->retain();
    return ObjectRef(slot->object, slot->access);
}

}  // namespace vesk::win32

BOOL CloseHandle(HANDLE object) {
    using namespace vesk::win32;
    HandleTable& handles = table();
    KernelObject* closed = nullptr;
    {
        std::lock_guard<std::mutex> guard(handles.lock);
        Slot* slot = decode(handles, object);
        if (slot == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closed = slot->object;
        slot->object = nullptr;
        slot->access = 0;
        ++slot->generation;
        --handles.used;
    }
    // Outside the lock: releasing a named object may unlink it.
    closed->release();
    return TRUE;
}
