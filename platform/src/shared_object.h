// Named kernel objects shared between processes: one POSIX shared-memory
// file per object, in a per-user namespace, living while any process holds
// it open. Mappings and events share the namespace; the file's header says
// which kind it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32.h"

namespace vesk::win32 {

enum class SharedKind : uint32_t { mapping = 1, event = 2, mutex = 3 };

// The start of every shared object file. A mapping's data follows at
// shared_header_bytes(); an event is the header alone, its state a futex word.
struct SharedHeader {
    uint32_t magic;         // SHARED_MAGIC once the creator has finished
    uint32_t kind;          // SharedKind
    uint64_t data_size;     // mappings: bytes of data after the header page
    uint32_t manual_reset;  // events: nonzero for a manual-reset event
    uint32_t signaled;      // events: the futex word (manual: 1 while set; auto: set count)
    uint64_t waiting;       // auto-reset events: latch, releases and waiters (event.cpp)
};

constexpr uint32_t SHARED_MAGIC = 0x4F4B5356;  // "VSKO"
constexpr size_t MAX_OBJECT_PATH = 288;

// One open descriptor of a shared object, holding a shared lock on it so
// that others can tell it is in use.
struct SharedObject {
    int fd = -1;
    char path[MAX_OBJECT_PATH] = {};  // empty for an unnamed object
    SharedHeader header{};            // as found when opened
};

// Bytes before a mapping's data: one page, so views stay page aligned.
size_t shared_header_bytes();

// Where the object files live, and the start of this user's file names.
const char* shared_object_directory();
std::string shared_object_user_prefix();

// The file that holds the object of that name for this user.
void shared_object_path(const char* name, char (&path)[MAX_OBJECT_PATH]);

enum class CreateResult { created, existed, failed };

// Creates the object `name` (NULL or "" = unnamed) from `initial`, or opens
// the existing one of that name (CreateResult::existed; it keeps its own
// size and state). A name held by the other kind fails with
// ERROR_INVALID_HANDLE. On failure the last error is set.
CreateResult create_shared_object(const char* name, const SharedHeader& initial,
                                  SharedObject* object);

// Opens an existing object of that kind: ERROR_FILE_NOT_FOUND when nobody
// holds one of that name, ERROR_INVALID_HANDLE when it is of the other kind.
bool open_shared_object(const char* name, SharedKind kind, SharedObject* object);

// Makes the lock of a new mutex object in its header page (mutex.cpp); false
// with the last error set.
bool initialise_shared_mutex(int fd);

// Closes the descriptor; the last holder across all processes removes the
// name. Idempotent.
void close_shared_object(SharedObject* object);

}  // namespace vesk::win32
