// Interruptible writes on Windows (see output_wait.h). A synchronous write
// into a pipe whose reader stopped reading waits inside the system; Windows
// could end it with CancelSynchronousIo, wine cannot (there the write is a
// blocking write on a Unix pipe, which the call finds nothing to cancel in).
// So a pipe's writes run on a thread of their own (abandonable_write.h),
// with WriteFile on the pipe's handle and never through stdio: the stream's
// lock is never held by a write that may not return. An interrupted write is
// left behind, and once the read is torn down the process ends at once
// (end_of_output), on both systems alike. Files and devices never wait for a
// reader and are written through stdio as before.
#include <io.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "output_wait.h"
#include "output_wait_windows.h"
#include "win32.h"

namespace {

// Each piece is copied into the writer's own buffer before it goes out (so
// a write left behind reads nothing the read frees): a piece this large
// keeps the copy in the cache and costs one WriteFile per megabyte.
constexpr size_t PIECE_BYTES = size_t{1} << 20;

std::mutex g_lock;  // the interrupt comes on the console's own thread
std::atomic<bool> g_interrupted{false};
FILE* g_stream = nullptr;
HANDLE g_handle = nullptr;  // the pipe's handle, for the process's life
std::unique_ptr<AbandonableWrite> g_writer;

// All `bytes` into the pipe, waiting as long as it takes.
bool write_handle(void* target, const void* data, size_t bytes) {
    const HANDLE handle = *static_cast<HANDLE*>(target);
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const DWORD asked = bytes < (1u << 30) ? static_cast<DWORD>(bytes) : (1u << 30);
        DWORD written = 0;
        if (!WriteFile(handle, next, asked, &written, nullptr) || written == 0) return false;
        next += written;
        bytes -= written;
    }
    return true;
}

}  // namespace

bool make_output_interruptible(FILE* stream) {
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1 || GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_PIPE)
        return false;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_writer) return g_stream == stream;
    g_handle = reinterpret_cast<HANDLE>(handle);
    try {
        g_writer = std::make_unique<AbandonableWrite>(write_handle, &g_handle, PIECE_BYTES);
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (g_interrupted.load()) g_writer->interrupt();
    g_stream = stream;
    return true;
}

void interrupt_output_waits() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_interrupted.store(true);
    if (g_writer) g_writer->interrupt();
}

int end_of_output(int exit_code) {
    bool left_behind;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        left_behind = g_writer && g_writer->write_left_behind();
    }
    if (!left_behind) return exit_code;
    // The thread inside WriteFile may never return. The C runtime's exit
    // would run the static destructors and flush every stream, and
    // ExitProcess ends the other threads before the process, a thread
    // blocked in the pipe among them; ending the process from here sets the
    // status once, from this thread. What the read had to say is on
    // standard error already, which stdio does not buffer; it is flushed
    // all the same.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
    ExitProcess(static_cast<UINT>(exit_code));  // not reached: a process cannot outlive that
}

AbandonableWrite* interruptible_writer(FILE* stream) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_writer && stream == g_stream ? g_writer.get() : nullptr;
}
