/*
 * Provides the host side of an output plug-in's OUTPUT_INFO record. begin_host_export fills in the
 * clip's sizes and the callbacks, and stores the HostExport in a file-wide pointer that every
 * callback reads. The callbacks therefore work only between begin_host_export and end_host_export,
 * and for one export at a time. Frames come from the export's FrameSource in the layout the
 * plug-in asks for. The abort callback pumps messages and reports a pending signal; the progress
 * callback prints a rate-limited line.
 */
#include "host_callbacks.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "abort_signal.h"
#include "common/section_layout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Null outside an export; every callback dereferences it without a check.
HostExport* g_export = nullptr;
Clock::time_point g_started;
Clock::time_point g_last_progress;
bool g_progress_shown = false;

// The thread's messages are dispatched here: the output plug-in has no
// message loop of its own, so its window is served only while we pump.
BOOL host_is_abort(void) {
    g_export->waited = true;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return abort_requested() ? TRUE : FALSE;
}

// A progress line at most twice a second, as vspipe shows it.
BOOL host_rest_time_disp(int now, int total) {
    if (!g_export->show_progress) return TRUE;
    const Clock::time_point time = Clock::now();
    // The first call of an export always prints, because g_progress_shown starts false.
    if (g_progress_shown && time - g_last_progress < std::chrono::milliseconds(500)) return TRUE;
    g_last_progress = time;
    g_progress_shown = true;
    // Measured from the first frame, not from the start of the wait.
    const double seconds = std::chrono::duration<double>(time - g_started).count();
    // Example: 250 frames delivered in 10 s gives 25.00 fps; zero elapsed seconds gives 0 rather
    // than a division by zero.
    const double fps = seconds > 0 ? static_cast<double>(g_export->delivered) / seconds : 0.0;
    std::fprintf(stderr, "\rFrame: %d/%d (%.2f fps)", now, total, fps);
    std::fflush(stderr);
    return TRUE;
}

BOOL host_update_preview(void) {
    return TRUE;
}

void* host_get_video_ex(int frame, DWORD format) {
    HostLayout layout;
    // The plug-in asks for RGB24 with format 0 and for the other two layouts by their FOURCC; any
    // other code gets null.
    if (format == 0) {
        layout = HostLayout::RGB24;
    } else if (format == FOURCC_YUY2) {
        layout = HostLayout::YUY2;
    } else if (format == FOURCC_YC48) {
        layout = HostLayout::YC48;
    } else {
        return nullptr;
    }
    const uint8_t* pixels = g_export->source->frame(frame, layout);
    // The post-increment restarts the clock only on the first delivered frame; a null frame
    // neither counts nor starts the clock.
    if (pixels != nullptr && g_export->delivered++ == 0) g_started = Clock::now();
    // The record's callback type returns a mutable pointer, although the source's buffer is
    // treated as read-only.
    return const_cast<uint8_t*>(pixels);
}

void* host_get_video(int frame) {
    return host_get_video_ex(frame, 0);
}

void* host_get_audio(int, int, int* read) {
    // Reports zero audio samples read.
    if (read != nullptr) *read = 0;
    return nullptr;
}

int host_get_flag(int) {
    return 0;
}

}  // namespace

void begin_host_export(HostExport* host_export, OUTPUT_INFO* record, const std::string& savefile) {
    g_export = host_export;
    // A fallback start time; host_get_video_ex replaces it when the first frame is delivered.
    g_started = Clock::now();
    g_progress_shown = false;
    FrameSource* source = host_export->source;
    *record = OUTPUT_INFO{};
    record->w = source->width();
    record->h = source->height();
    record->rate = source->rate();
    record->scale = source->scale();
    record->n = source->frame_count();
    const long long rgb_bytes = 3LL * source->width() * source->height();
    // One RGB24 frame's bytes, for example 3 * 1920 * 1080 = 6,220,800. A 65536 by 65536 clip
    // gives 12,884,901,888, which is above INT_MAX, so the field is 0.
    record->size = rgb_bytes <= INT_MAX ? static_cast<int>(rgb_bytes) : 0;
    // Points into the caller's string, which must outlive the export.
    record->savefile = const_cast<char*>(savefile.c_str());
    record->func_get_video = host_get_video;
    record->func_get_audio = host_get_audio;
    record->func_is_abort = host_is_abort;
    record->func_rest_time_disp = host_rest_time_disp;
    record->func_get_flag = host_get_flag;
    record->func_update_preview = host_update_preview;
    record->func_get_video_ex = host_get_video_ex;
}

void end_host_export() {
    // Moves stderr past the progress line that was rewritten in place.
    if (g_progress_shown) std::fputc('\n', stderr);
    g_progress_shown = false;
    g_export = nullptr;
}
