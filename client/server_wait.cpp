#include "server_wait.h"

#include "common/section_layout.h"

namespace {

// Short enough that a vanished server is noticed well within 100 ms; long
// enough that a waiting client costs next to nothing. An answer that comes
// ends the slice at once, so the slice never delays a frame.
constexpr DWORD SERVER_CHECK_SLICE_MS = 20;

}  // namespace

DWORD wait_for_server(HANDLE event, HWND server_window, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD waited = GetTickCount() - start;  // unsigned: right across the tick wrap
        if (waited >= timeout_ms) return WAIT_TIMEOUT;
        const DWORD left = timeout_ms - waited;
        const DWORD result =
            WaitForSingleObject(event, left < SERVER_CHECK_SLICE_MS ? left : SERVER_CHECK_SLICE_MS);
        if (result != WAIT_TIMEOUT) return result;
        // The server's last act may have been the answer: take it if it came.
        if (!IsWindow(server_window)) return WaitForSingleObject(event, 0);
    }
}
