/*
 * Implements the fake host's callbacks as free functions that reach the host through g_current,
 * which the constructor sets and the destructor clears. A frame fetch paints the requested frame
 * with the host's painter, or takes one painted ahead, and places it at a chosen offset from a
 * 16-byte boundary. Sound fetches generate their bytes with audio_byte. is_abort pumps messages,
 * runs scripted actions and decides the answer. Each callback records what it was asked in the
 * host's counters and lists.
 */
#include "fake_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/section_layout.h"

namespace test_support {
namespace {

// Every callback dereferences this pointer, so a host must exist while the plug-in calls them.
FakeEditor* g_current = nullptr;

// The frame's bytes with room to move them off a boundary and a tail that is
// not the frame's, so a reader that runs past its end reads bytes of no frame.
const uint8_t* place(FakeEditor::PlacedFrame& placed, int32_t frame,
                     const std::vector<uint8_t>& pixels, FramePlacement placement) {
    // The 64 spare bytes cover up to 15 bytes of rounding up to a boundary plus the one-byte
    // shift, and still leave a tail after the frame.
    placed.storage.assign(pixels.size() + 64, 0xEE);
    // Adds 15 and clears the low four bits: an address of 0x1003 becomes 0x1010, while 0x1010
    // stays 0x1010.
    uintptr_t address = (reinterpret_cast<uintptr_t>(placed.storage.data()) + 15) & ~uintptr_t{15};
    if (placement == FramePlacement::off_by_one ||
        (placement == FramePlacement::odd_frames_off_by_one && (frame & 1) != 0))
        address += 1;
    auto* bytes = reinterpret_cast<uint8_t*>(address);
    std::memcpy(bytes, pixels.data(), pixels.size());
    placed.pixels = bytes;
    return bytes;
}

// Aborts the process when the painter's byte count disagrees with width × height × bytes per
// pixel; for example, a 64×48 RGB24 frame must be 9216 bytes.
std::vector<uint8_t> painted(FakeEditor& editor, int32_t frame, DWORD format) {
    std::vector<uint8_t> pixels = editor.painter(frame, format, editor.record.w, editor.record.h);
    const size_t expected = static_cast<size_t>(editor.record.w) *
                            static_cast<size_t>(editor.record.h) *
                            FakeEditor::bytes_per_pixel(format);
    if (pixels.size() != expected) {
        std::fprintf(stderr, "fake editor: the painter gave %zu bytes for a frame of %zu\n",
                     pixels.size(), expected);
        std::abort();
    }
    return pixels;
}

// The editor's frame is valid only until its next call: each one is painted
// where the last one was, so a plug-in that keeps the pointer sees another frame.
void* get_video_ex(int frame, DWORD format) {
    FakeEditor& editor = *g_current;
    if (editor.record_fetches) {
        editor.fetched.push_back(frame);
        editor.fetched_formats.push_back(format);
    }
    if (editor.before_fetch) editor.before_fetch(frame);
    // Recording and before_fetch come before these checks, so refused fetches are seen as well.
    if (frame < 0 || frame >= editor.record.n || FakeEditor::bytes_per_pixel(format) == 0 ||
        editor.missing_frames.count(frame) != 0) {
        ++editor.refused_fetches;
        return nullptr;
    }
    const auto ahead = editor.painted_ahead.find(format);
    if (ahead != editor.painted_ahead.end() && !ahead->second.empty()) {
        const size_t count = ahead->second.size();
        // Frames painted ahead are reused in a cycle: with 4 painted, frame 9 gets the one at
        // index 1 (9 mod 4).
        editor.last_frame = ahead->second[static_cast<size_t>(frame) % count].pixels;
    } else {
        editor.last_frame =
            place(editor.current, frame, painted(editor, frame, format), editor.placement);
    }
    return const_cast<uint8_t*>(editor.last_frame);
}

// Layout 0 is RGB24.
void* get_video(int frame) {
    return get_video_ex(frame, 0);
}

BOOL is_abort() {
    FakeEditor& editor = *g_current;
    // The order is pump, count, scripted action, give-up check, then answer, so an action for call
    // k already sees is_abort_calls equal to k.
    if (editor.pump_messages) editor.pump();
    const int call = ++editor.is_abort_calls;
    const auto action = editor.actions.find(call);
    if (action != editor.actions.end()) action->second();
    // gave_up is never cleared here, so once set, every later call answers aborted.
    if ((editor.give_up_after_calls > 0 && call > editor.give_up_after_calls) ||
        (editor.give_up_after.count() > 0 &&
         std::chrono::steady_clock::now() - editor.made > editor.give_up_after))
        editor.gave_up = true;
    const bool answer =
        editor.gave_up || editor.aborted.load() || (editor.abort_when && editor.abort_when(call));
    if (answer) {
        ++editor.abort_answers;
        return TRUE;
    }
    // A tick is posted only on a "go on" answer.
    if (editor.post_ticks) PostMessageA(nullptr, FAKE_EDITOR_TICK, 0, 0);
    return FALSE;
}

// The editor's samples, valid until its next call; a read past the sound's
// end gives what is left.
void* get_audio(int start, int length, int* read) {
    FakeEditor& editor = *g_current;
    if (editor.record_fetches) editor.audio_fetches.emplace_back(start, length);
    if (editor.before_audio_fetch) editor.before_audio_fetch(start);
    *read = 0;
    // A negative start, a start past the end or a non-positive length reads nothing: *read stays 0
    // and null is returned.
    if (start < 0 || length <= 0 || start >= editor.record.audio_n) return nullptr;
    // Clamps to the samples left: with audio_n 100, start 90 and length 20, count is 10.
    const int count =
        length < editor.record.audio_n - start ? length : editor.record.audio_n - start;
    const size_t block = static_cast<size_t>(editor.record.audio_size);
    editor.audio_buffer.resize(static_cast<size_t>(count) * block);
    // Bytes are numbered from the sound's first sample, so a sample gives the same bytes whichever
    // fetch covers it.
    const uint64_t first_byte = static_cast<uint64_t>(start) * block;
    for (size_t j = 0; j < editor.audio_buffer.size(); ++j)
        editor.audio_buffer[j] = FakeEditor::audio_byte(first_byte + j);
    *read = count;
    return editor.audio_buffer.data();
}

BOOL rest_time_disp(int now, int total) {
    g_current->rest_time.emplace_back(now, total);
    return TRUE;
}

BOOL update_preview() {
    ++g_current->preview_updates;
    return TRUE;
}

// Every flag query answers 0.
int get_flag(int) {
    return 0;
}

}  // namespace

FakeEditor::FakeEditor(const FakeClip& clip, std::string savefile_)
    : savefile(std::move(savefile_)) {
    g_current = this;
    record.flag = 0;
    record.w = clip.width;
    record.h = clip.height;
    record.rate = clip.rate;
    record.scale = clip.scale;
    record.n = clip.frame_count;
    // The RGB24 frame's bytes where an int holds them (a clip too large to serve may not).
    const int64_t rgb24_bytes = int64_t{clip.width} * int64_t{clip.height} * 3;
    record.size = rgb24_bytes <= INT32_MAX ? static_cast<int>(rgb24_bytes) : 0;
    record.savefile = savefile.data();
    record.func_get_video = get_video;
    record.func_is_abort = is_abort;
    record.func_rest_time_disp = rest_time_disp;
    record.func_get_flag = get_flag;
    record.func_update_preview = update_preview;
    record.func_get_video_ex = get_video_ex;
}

FakeEditor::~FakeEditor() {
    // Leave no tick behind for the next test on this thread.
    if (post_ticks) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Only the current host clears g_current, so destroying an older host leaves a newer one
    // current.
    if (g_current == this) g_current = nullptr;
}

void FakeEditor::give_sound(int32_t rate, int32_t channels, int32_t sample_count) {
    record.flag |= OUTPUT_INFO_FLAG_AUDIO;
    record.audio_rate = rate;
    record.audio_ch = channels;
    record.audio_n = sample_count;
    // Two bytes per 16-bit channel, so stereo gives 4-byte sample frames.
    record.audio_size = channels * 2;
    record.func_get_audio = get_audio;
}

// Any value other than these three makes get_video_ex refuse the fetch.
size_t FakeEditor::bytes_per_pixel(DWORD format) {
    if (format == 0) return 3;
    if (format == FOURCC_YUY2) return 2;
    if (format == FOURCC_YC48) return 6;
    return 0;
}

std::vector<uint8_t> FakeEditor::pattern_frame(int32_t frame, DWORD format, int32_t width,
                                               int32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                bytes_per_pixel(format));
    for (size_t j = 0; j < pixels.size(); ++j) pixels[j] = pattern_byte(frame, j);
    return pixels;
}

void FakeEditor::paint_ahead(int32_t frames_ahead) {
    // Each layout gets frames 0 to frames_ahead-1, placed with the placement in force now;
    // changing placement later does not move them.
    painted_ahead.clear();
    for (const DWORD format : {DWORD{0}, DWORD{FOURCC_YUY2}, DWORD{FOURCC_YC48}}) {
        std::vector<PlacedFrame>& frames = painted_ahead[format];
        frames.resize(static_cast<size_t>(frames_ahead));
        for (int32_t i = 0; i < frames_ahead; ++i)
            place(frames[static_cast<size_t>(i)], i, painted(*this, i, format), placement);
    }
}

bool FakeEditor::pump(const std::function<bool(const MSG&)>& stop) {
    MSG message;
    // on_message sees each message before its dispatch and stop sees it after; a true from stop
    // leaves later messages queued.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (on_message) on_message(message);
        DispatchMessageA(&message);
        if (stop && stop(message)) return true;
    }
    return false;
}

}  // namespace test_support
