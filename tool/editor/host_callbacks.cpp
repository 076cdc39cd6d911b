#include "host_callbacks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <new>

#include "tool/platform/abort_signal.h"
#include "tool/platform/host_platform.h"
#include "common/section_layout.h"
#include "tool/platform/tool_messages.h"

namespace {

HostExport* g_export = nullptr;

// The thread's messages are dispatched here: the output plug-in has no
// message loop of its own, so its window is served only while we pump.
// A client tells the server of every frame it takes, by a request or a
// position message, both posted: they are counted here on their way. Its
// last request and its disconnect are remembered for a frame that is still
// to come (wait_for_frame).
void note_client_message(const MSG& message) {
    if (message.message == WM_SRV_DISCONNECT) g_export->client_left = true;
    if (message.message == WM_SRV_REQUEST) {
        g_export->asked = true;
        g_export->last_request = static_cast<uint32_t>(message.lParam);
    }
    if (message.message != WM_SRV_REQUEST && message.message != WM_SRV_POSITION) return;
    const long long frame = static_cast<long long>(message.lParam);
    if (frame == g_export->last_taken) return;
    g_export->last_taken = frame;
    ++g_export->taken;
}

void pump_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        note_client_message(message);
        DispatchMessageA(&message);
    }
}

// A section cut short under the run no longer holds what the client trusts:
// the run ends as the user's abort ends it, marker and all.
bool run_must_end() {
    return abort_requested() || !section_cut_note().empty();
}

BOOL host_is_abort(void) {
    if (!g_export->waited && g_export->on_serving) g_export->on_serving();
    g_export->waited = true;
    pump_messages();
    return run_must_end() ? TRUE : FALSE;
}

// Whether the client's last request names `frame`, once the plug-in has
// clamped the number into the clip.
bool client_asked_for(int frame) {
    if (!g_export->asked) return false;
    const uint32_t asked = g_export->last_request;
    const uint32_t count = static_cast<uint32_t>(g_export->source->frame_count());
    return (asked >= count ? count - 1 : asked) == static_cast<uint32_t>(frame);
}

// A frame the input has not given yet (a pipe's producer is behind, or
// stalls) is waited for here, on the serving thread, which goes on answering
// messages meanwhile: the client's requests for frames in place, its close,
// the user's interrupt (the interrupt and the input's news each post a
// message, so the wait wakes for them). The plug-in's handlers only change
// its state, so serving them inside its own call for a frame is safe. A
// frame that can never come is waited for too while only read-ahead wants
// it: the frames before it are still served, and it fails only once the
// client asks for it. False when the client's close or the user's interrupt
// cut the wait short: the run is over, and no frame is due.
bool wait_for_frame(int frame) {
    FrameSource* source = g_export->source;
    if (source->arrival(frame) == FrameSource::Arrival::Ready) return true;
    for (;;) {
        pump_messages();
        input_news_taken();
        if (run_must_end() || g_export->client_left) return false;
        const FrameSource::Arrival arrival = source->arrival(frame);
        if (arrival == FrameSource::Arrival::Ready) return true;
        if (arrival == FrameSource::Arrival::Never && client_asked_for(frame)) return true;
        WaitMessage();
    }
}

// The rate is measured from the first frame, not from the start of the wait.
BOOL host_rest_time_disp(int now, int total) {
    g_export->progress.show(now, total, g_export->delivered);
    return TRUE;
}

BOOL host_update_preview(void) {
    return TRUE;
}

void* host_get_video_ex(int frame, DWORD format) {
    const HostLayout* layout = host_layout_of(format);
    if (layout == nullptr) return nullptr;
    // Nothing may be thrown into the plug-in: a frame there is no memory for
    // is a frame the editor cannot deliver, which ends the run.
    if (!wait_for_frame(frame)) {
        g_export->cut_short = true;
        return nullptr;
    }
    const uint8_t* pixels = nullptr;
    try {
        pixels = g_export->source->frame(frame, *layout);
    } catch (const std::bad_alloc&) {
        say("serve", "no memory for frame " + std::to_string(frame));
        return nullptr;
    }
    if (pixels == nullptr) {
        const std::string reason = g_export->source->last_error();
        if (!reason.empty()) say("serve", reason);
        return nullptr;
    }
    if (g_export->delivered++ == 0) g_export->progress.restart_clock();
    return const_cast<uint8_t*>(pixels);
}

void* host_get_video(int frame) {
    return host_get_video_ex(frame, 0);
}

// The bytes stay the export's until the next call, as the editor's do; a
// plug-in asking for more than one fetch holds gets fewer, and *read says so.
void* host_get_audio(int start, int length, int* read) {
    int given = 0;
    const uint8_t* samples = nullptr;
    ClipAudio* audio = g_export->audio;
    if (audio != nullptr) samples = audio->fetch(start, length, given);
    if (samples == nullptr && audio != nullptr && !audio->last_error().empty() &&
        !g_export->audio_failed) {
        say("serve", audio->last_error());
        g_export->audio_failed = true;
    }
    if (read != nullptr) *read = given;
    return const_cast<uint8_t*>(samples);
}

int host_get_flag(int) {
    return 0;
}

}  // namespace

void begin_host_export(HostExport* host_export, OUTPUT_INFO* record, const std::string& savefile) {
    g_export = host_export;
    host_export->progress = ProgressLine(host_export->show_progress);
    FrameSource* source = host_export->source;
    *record = OUTPUT_INFO{};
    record->w = source->width();
    record->h = source->height();
    record->rate = source->rate();
    record->scale = source->scale();
    record->n = source->frame_count();
    const long long rgb_bytes = static_cast<long long>(host_bytes_per_pixel(HostLayout::RGB24)) *
                                source->width() * source->height();
    record->size = rgb_bytes <= INT_MAX ? static_cast<int>(rgb_bytes) : 0;
    if (ClipAudio* audio = host_export->audio) {
        record->flag |= OUTPUT_INFO_FLAG_AUDIO;
        record->audio_rate = audio->rate();
        record->audio_ch = audio->channels();
        record->audio_n = audio->sample_count();
        record->audio_size = audio->frame_bytes();
    }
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
    // The line is shown at most twice a second, so it may lag the last
    // frames (or not have been shown yet): it ends on the frames the client
    // took, the count the command reports next.
    if (g_export != nullptr && (g_export->progress.on_screen() || g_export->taken > 0))
        g_export->progress.finish(g_export->taken, g_export->source->frame_count(),
                                  g_export->delivered);
    if (g_export != nullptr) g_export->progress.end();
    g_export = nullptr;
}
