// Paging-file-backed sections: a shared object whose data follows its header
// page. A view holds a reference to the mapping object, so the descriptor and
// its holder lock outlive CloseHandle until the view is unmapped, as the
// object does on Windows.
#include <sys/mman.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "errors.h"
#include "failure_note.h"
#include "handle_table.h"
#include "section_cut.h"
#include "shared_object.h"

namespace vesk::win32 {
namespace {

// Set by UnmapViewOfFile when the address starts no recorded view; format_message.cpp carries its
// text.
constexpr DWORD ERROR_CODE_INVALID_ADDRESS = 487;

// The private destructor closes the shared object, so CreateFileMappingA and OpenFileMappingA drop
// a failed object with release() rather than delete.
class MappingObject final : public KernelObject {
  public:
    MappingObject() : KernelObject(ObjectType::mapping) {}
    SharedObject shared;

  private:
    ~MappingObject() override { close_shared_object(&shared); }
};

// One mapped region, kept in a singly linked list so UnmapViewOfFile can find it by its exact base
// address.
struct View {
    void* base;
    size_t length;
    MappingObject* mapping;  // one reference held by the view
    View* next;
};

// Guards the list head and every next link; mmap and munmap run outside it.
std::mutex views_lock;
View* views = nullptr;

}  // namespace
}  // namespace vesk::win32

using namespace vesk::win32;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
    if (hFile != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);  // only paging-file-backed sections
        return nullptr;
    }
    // The low byte holds the page protection and higher section attribute bits are ignored; a zero
    // size is refused because there is no file to take a size from.
    DWORD page_protection = protect & 0xFF;
    // For example, high 1 and low 0 give a data size of 2^32 bytes.
    uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if ((page_protection != PAGE_READWRITE && page_protection != PAGE_READONLY) || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingObject* mapping = new (std::nothrow) MappingObject;
    if (mapping == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SharedHeader initial{};
    initial.kind = static_cast<uint32_t>(SharedKind::mapping);
    initial.data_size = size;
    // On failure the last error stays as create_shared_object left it.
    if (create_shared_object(name, initial, &mapping->shared) == CreateResult::failed) {
        mapping->release();
        return nullptr;
    }
    // MapViewOfFile later checks each requested view against this access.
    DWORD access = page_protection == PAGE_READWRITE ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
    // Leaves the last error alone on success: ERROR_ALREADY_EXISTS survives.
    return insert_handle(mapping, access);
}

HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingObject* mapping = new (std::nothrow) MappingObject;
    if (mapping == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!open_shared_object(name, SharedKind::mapping, &mapping->shared)) {
        mapping->release();
        return nullptr;
    }
    // Unlike CreateFileMappingA, success here resets the last error.
    SetLastError(ERROR_SUCCESS);
    return insert_handle(mapping, desiredAccess);
}

LPVOID MapViewOfFile(HANDLE handle, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
    ObjectRef ref = reference_handle(handle, ObjectType::mapping);
    if (!ref) return nullptr;
    auto* mapping = static_cast<MappingObject*>(ref.get());
    bool write = (desiredAccess & SECTION_MAP_WRITE) != 0;
    // A view is never write-only: mmap always gets PROT_READ.
    bool read = write || (desiredAccess & SECTION_MAP_READ) != 0;
    // FILE_MAP_WRITE alone grants a read/write view, so a handle opened with it
    // (as a client opens the section) maps one.
    DWORD needed = write ? SECTION_MAP_WRITE : SECTION_MAP_READ;
    // A request with neither map bit is refused, as is one the handle's access does not cover.
    if (!read || (ref.access() & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t size = mapping->shared.header.data_size;
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    // The offset must be a multiple of shared_header_bytes() and lie inside the data, and bytes
    // must fit after it; comparing against size - offset cannot overflow. With header H, data 3H,
    // offset H and bytes 0, the view is 2H long and starts at file offset 2H.
    if (offset % shared_header_bytes() != 0 || offset >= size ||
        (bytes != 0 && bytes > size - offset)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t length = bytes != 0 ? bytes : static_cast<size_t>(size - offset);
    // Allocated before mmap, so running out of memory here needs no munmap.
    View* view = new (std::nothrow) View{};
    if (view == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    int protection = PROT_READ | (write ? PROT_WRITE : 0);
    void* base = mmap(nullptr, length, protection, MAP_SHARED, mapping->shared.fd,
                      static_cast<off_t>(shared_header_bytes() + offset));
    if (base == MAP_FAILED) {
        int error = errno;
        note_failure("cannot map a view of " + std::to_string(length) + " bytes of " +
                         (mapping->shared.path[0] != 0 ? std::string(mapping->shared.path)
                                                       : std::string("an unnamed section")),
                     error);
        delete view;
        SetLastError(error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32_error_from_errno(error));
        return nullptr;
    }
    // The view's own reference is taken only once mmap has succeeded, so a failed map leaves no
    // count behind.
    mapping->retain();
    watch_view(base, length, mapping->shared.fd, shared_header_bytes() + size,
               mapping->shared.path);
    *view = View{base, length, mapping, nullptr};
    std::lock_guard<std::mutex> guard(views_lock);
    view->next = views;
    views = view;
    return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    View* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(views_lock);
        // Walking link pointers makes removal at the head or mid-list the same single assignment;
        // an address inside a view but not at its base is not found.
        for (View** link = &views; *link != nullptr; link = &(*link)->next) {
            if ((*link)->base == base) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found == nullptr) {
        SetLastError(ERROR_CODE_INVALID_ADDRESS);
        return FALSE;
    }
    // The view has already left the list under the lock, so a second unmap of the same base fails
    // with 487 instead of unmapping twice; forget_view pairs the earlier watch_view.
    forget_view(found->base);
    munmap(found->base, found->length);
    found->mapping->release();
    delete found;
    return TRUE;
}
