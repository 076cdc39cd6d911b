// The process heap is the C heap. LocalFree frees what the layer hands out
// as local memory (FormatMessageA's buffers), which comes from the same heap.
#include <cstdlib>

#include "win32.h"

namespace {

// Any stable nonzero value will do: there is one heap.
char process_heap_marker;

}  // namespace

HANDLE GetProcessHeap(void) {
    return &process_heap_marker;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap == nullptr) return nullptr;
    size_t size = bytes == 0 ? 1 : bytes;  // a zero-byte block is still a distinct block
    return (flags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, size) : malloc(size);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
    if (heap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(memory);
    return TRUE;
}

HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    return nullptr;
}
