// Files dropped on a window: the drop handle that WM_DROPFILES carries. On
// Windows the shell builds it from a drag; here the dialog driver makes one
// when it drops files for the user. The receiver releases it with DragFinish.
#include <algorithm>
#include <mutex>
#include <new>

#include "dialog_internal.h"
#include "window_internal.h"

namespace vesk::win32 {
namespace {

struct DropFiles {
    std::vector<std::string> paths;
};

std::mutex g_lock;
std::vector<DropFiles*> g_live;  // so that a stale or foreign handle is refused

DropFiles* live_drop(HDROP drop) {
    auto* files = reinterpret_cast<DropFiles*>(drop);
    return std::find(g_live.begin(), g_live.end(), files) != g_live.end() ? files : nullptr;
}

}  // namespace

HDROP make_drop(const std::vector<std::string>& paths) {
    auto* files = new (std::nothrow) DropFiles;
    if (files == nullptr) return nullptr;
    try {
        files->paths = paths;
        std::lock_guard<std::mutex> hold(g_lock);
        g_live.push_back(files);
    } catch (...) {
        delete files;
        return nullptr;
    }
    return reinterpret_cast<HDROP>(files);
}

}  // namespace vesk::win32

using namespace vesk::win32;

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size) {
    std::lock_guard<std::mutex> hold(g_lock);
    DropFiles* files = live_drop(drop);
    if (files == nullptr) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(files->paths.size());
    if (index >= files->paths.size()) return 0;
    const std::string& path = files->paths[index];
    if (file == nullptr) return static_cast<UINT>(path.size());
    return static_cast<UINT>(copy_ansi_text(path, file, size));
}

void DragFinish(HDROP drop) {
    DropFiles* files = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        files = live_drop(drop);
        if (files == nullptr) return;
        std::erase(g_live, files);
    }
    delete files;
}

// Windows marks the window with WS_EX_ACCEPTFILES; the driver drops only on
// windows that carry it.
void DragAcceptFiles(HWND window, BOOL accept) {
    Window* record = own_window(window);
    if (record == nullptr) return;
    if (accept) {
        record->ex_style |= WS_EX_ACCEPTFILES;
    } else {
        record->ex_style &= ~static_cast<DWORD>(WS_EX_ACCEPTFILES);
    }
}
