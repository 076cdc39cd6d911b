// The per-process handle table: every kernel handle the layer gives out
// indexes it, so a stale or foreign value is refused instead of followed.
#pragma once

#include <atomic>

#include "win32.h"

namespace vesk::win32 {

enum class ObjectType { mapping, event, mutex, file, process, thread };

// A kernel object in this process, counted by its handles and by any
// operation using it at the moment (a wait, a view), so closing a handle
// while another thread still works with the object is safe.
class KernelObject {
  public:
    explicit KernelObject(ObjectType type) : type_(type) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectType type() const { return type_; }
    void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

  protected:
    virtual ~KernelObject() = default;

  private:
    const ObjectType type_;
    std::atomic<int> references_{1};
};

// A counted reference taken from a handle; releases on scope exit.
class ObjectRef {
  public:
    ObjectRef() = default;
    ObjectRef(KernelObject* object, DWORD access) : object_(object), access_(access) {}
    ObjectRef(ObjectRef&& other) noexcept : object_(other.object_), access_(other.access_) {
        other.object_ = nullptr;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() {
        if (object_ != nullptr) object_->release();
    }

    explicit operator bool() const { return object_ != nullptr; }
    KernelObject* get() const { return object_; }
    DWORD access() const { return access_; }

  private:
    KernelObject* object_ = nullptr;
    DWORD access_ = 0;
};

// Enters the object under a new handle, taking over the caller's reference.
// On failure the reference is released and the last error set; returns NULL.
HANDLE insert_handle(KernelObject* object, DWORD access);

// The object behind a handle, or an empty reference with the last error
// ERROR_INVALID_HANDLE when the handle is not open or not of that type.
ObjectRef reference_handle(HANDLE handle, ObjectType type);

// The object behind a handle of any type (for waits), or an empty reference
// with ERROR_INVALID_HANDLE.
ObjectRef reference_any_handle(HANDLE handle);

}  // namespace vesk::win32
