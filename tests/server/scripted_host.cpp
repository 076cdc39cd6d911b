#include "scripted_host.h"

#include "common/section_layout.h"

namespace {

ScriptedHost* current = nullptr;

BOOL is_abort() {
    ScriptedHost& host = *current;
    const int call = ++host.is_abort_calls;
    auto action = host.actions.find(call);
    if (action != host.actions.end()) action->second();
    // A fresh message at every turn, so a WaitMessage that follows returns.
    if (host.post_ticks) PostMessageA(nullptr, WM_APP + 100, 0, 0);
    return call >= host.abort_from_call || call > ScriptedHost::CALL_LIMIT;
}

// Each frame is written where the last one was: the host's frame is valid
// only until its next call, and the server must not rely on more.
void* get_video_ex(int frame, DWORD format) {
    ScriptedHost& host = *current;
    host.fetched.push_back(frame);
    host.fetched_formats.push_back(format);
    if (host.before_fetch) host.before_fetch(frame);
    if (host.missing_frames.count(frame) != 0) return nullptr;
    const size_t bytes_per_pixel = format == 0 ? 3 : (format == FOURCC_YC48 ? 6 : 2);
    const size_t bytes =
        static_cast<size_t>(host.info->w) * static_cast<size_t>(host.info->h) * bytes_per_pixel;
    host.frame_storage.assign(bytes + 64, 0xEE);
    uintptr_t address = reinterpret_cast<uintptr_t>(host.frame_storage.data());
    address = (address + 15) & ~uintptr_t{15};
    if (host.misaligned) address += 1;
    auto* pixels = reinterpret_cast<uint8_t*>(address);
    for (size_t j = 0; j < bytes; ++j) pixels[j] = ScriptedHost::frame_byte(frame, j);
    host.last_frame = pixels;
    return pixels;
}

BOOL update_preview() {
    ++current->preview_updates;
    return TRUE;
}

BOOL rest_time_disp(int now, int total) {
    current->rest_time.emplace_back(now, total);
    return TRUE;
}

}  // namespace

ScriptedHost::ScriptedHost(OUTPUT_INFO* info_) : info(info_) {
    current = this;
    info->func_is_abort = is_abort;
    info->func_get_video_ex = get_video_ex;
    info->func_update_preview = update_preview;
    info->func_rest_time_disp = rest_time_disp;
}

ScriptedHost::~ScriptedHost() {
    // Leave no tick behind for the next test on this thread.
    if (post_ticks) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    info->func_is_abort = nullptr;
    info->func_get_video_ex = nullptr;
    info->func_update_preview = nullptr;
    info->func_rest_time_disp = nullptr;
    current = nullptr;
}
