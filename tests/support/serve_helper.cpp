// A host for the real output plug-in in a process of its own: it loads
// vesk_srv.auo and exports the test clip (test_clip.h) to OUT.avu through the
// fake editor of tests/support, serving until the client leaves or SIGTERM
// arrives, the way an editor's export runs. SIGTERM is the user's abort as in
// `vesk serve` (abort_signal.h): it is recorded and a message wakes the
// serving thread, as the abort button's click does in the editor, so an abort
// is never lost between the server's last look at func_is_abort and its sleep.
//
// usage: serve_helper SRV.auo OUT.avu WIDTH HEIGHT FRAMES BUFFERS [--prerender]
//                     [--step-back NOTICE GO] [--hold F,G,... NOTICE GO]
//                     [--sound RATE CHANNELS SAMPLES]
// --sound gives the export sound: SAMPLES sample frames of CHANNELS 16-bit
// channels at RATE, byte j of the whole stream FakeEditor::audio_byte(j).
// --prerender renders four distinct frames of each layout up front and hands
// out frame k as the (k mod 4)th of them, so the host's work per frame is only
// handing out a pointer (for benchmarks; the content then repeats).
// With VESK_HELPER_FAIL_FRAME=N in the environment the host fails to deliver
// frame N, which ends the serving run as an editor's failure does. With
// VESK_HELPER_STALL_FRAME=N the host hangs while it produces frame N, after
// creating OUT.avu.stalled, so that a test can kill a server a client waits for.
// --step-back NOTICE GO makes the host a torn-frame trap: when the server
// fetches frame f while the slot of f still holds frame g = f - slot count,
// the host writes g (an int32) to the NOTICE pipe and holds the fetch until
// the client writes a byte to the GO pipe, just before it reads g; the server
// then rewrites that slot while the client looks at it and copies it. The
// hold ends early on any request or disconnect (the client is waiting for the
// server then) and after 10 s.
// --hold F,G,... NOTICE GO holds the next fetch of frame F the same way, then
// the next fetch of G after it, and so on: the host writes the frame number to
// NOTICE and hands the frame out only when a byte arrives on GO, dispatching
// the client's messages meanwhile; a test can so act while the server is busy
// fetching a frame, before it touches the frame's slot.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/host_interface.h"
#include "tool/platform/abort_signal.h"
#include "common/section_layout.h"
#include "fake_editor.h"
#include "settings/server_settings.h"
#include "test_clip.h"

namespace {

constexpr int32_t PRERENDERED_FRAMES = 4;
test_support::FakeEditor* editor = nullptr;
int32_t width = 0, height = 0, frame_count = 0;
bool prerender = false;

int32_t failing_frame = -1;  // VESK_HELPER_FAIL_FRAME: the host delivers no such frame

// The trap of --step-back.
int notice_fd = -1;
int go_fd = -1;
std::string section_name;
std::vector<bool> fetched;   // frames the server has fetched so far
LPARAM last_requested = -1;  // the frame of the latest WM_SRV_REQUEST dispatched

// The connected run's slot count, from the header of its section.
int32_t live_slot_count() {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, section_name.c_str());
    if (mapping == nullptr) return 0;
    int32_t count = 0;
    if (auto* header =
            static_cast<const SectionHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))) {
        count = header->format != 0 ? header->slot_count : 0;
        UnmapViewOfFile(header);
    }
    CloseHandle(mapping);
    return count;
}

// Dispatches the thread's messages until the client says it goes for the
// frame, or the client is waiting on the server, or 10 s passed.
void hold_until_client_goes() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        char go = 0;
        if (read(go_fd, &go, 1) == 1) return;
        if (editor->pump([](const MSG& message) {
                return message.message == WM_SRV_REQUEST || message.message == WM_SRV_DISCONNECT;
            }))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

bool holding = false;          // --hold given: no step-back trap
std::vector<int32_t> to_hold;  // the fetches still to hold, in order

void hold_fetch(int32_t frame) {
    if (to_hold.empty() || frame != to_hold.front()) return;
    to_hold.erase(to_hold.begin());
    if (write(notice_fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame))
        hold_until_client_goes();
}

void spring_step_back_trap(int32_t frame) {
    if (notice_fd < 0 || go_fd < 0) return;
    if (fetched.empty()) fetched.assign(static_cast<size_t>(frame_count), false);
    const int32_t slots = live_slot_count();
    const int32_t behind = frame - slots;
    // A fetch for the client's own request is awaited by the client: no trap.
    if (slots > 0 && behind >= 0 && fetched[static_cast<size_t>(behind)] &&
        frame != last_requested) {
        if (write(notice_fd, &behind, sizeof behind) == static_cast<ssize_t>(sizeof behind))
            hold_until_client_goes();
    }
    fetched[static_cast<size_t>(frame)] = true;
}

int32_t stalling_frame = -1;  // VESK_HELPER_STALL_FRAME: the host hangs on this frame
std::string stall_marker;

[[noreturn]] void stall() {
    if (FILE* marker = std::fopen(stall_marker.c_str(), "w")) std::fclose(marker);
    for (;;) pause();
}

// Seen before the editor hands a frame out; frames it refuses set no trap.
void before_fetch(int32_t frame) {
    if (frame < 0 || frame >= frame_count || frame == failing_frame) return;
    if (frame == stalling_frame) stall();
    if (holding)
        hold_fetch(frame);
    else
        spring_step_back_trap(frame);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fputs(
            "usage: serve_helper SRV.auo OUT.avu WIDTH HEIGHT FRAMES BUFFERS [--prerender] "
            "[--step-back NOTICE GO] [--hold F,G,... NOTICE GO]\n",
            stderr);
        return 2;
    }
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
    frame_count = std::atoi(argv[5]);
    const int buffers = std::atoi(argv[6]);
    int sound_rate = 0, sound_channels = 0, sound_samples = 0;
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prerender") == 0) prerender = true;
        if (std::strcmp(argv[i], "--sound") == 0 && i + 3 < argc) {
            sound_rate = std::atoi(argv[++i]);
            sound_channels = std::atoi(argv[++i]);
            sound_samples = std::atoi(argv[++i]);
        }
        if (std::strcmp(argv[i], "--step-back") == 0 && i + 2 < argc) {
            notice_fd = open(argv[++i], O_WRONLY | O_CLOEXEC);
            go_fd = open(argv[++i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (std::strcmp(argv[i], "--hold") == 0 && i + 3 < argc) {
            holding = true;
            for (const char* list = argv[++i]; *list != 0;) {
                char* end = nullptr;
                to_hold.push_back(static_cast<int32_t>(std::strtol(list, &end, 10)));
                list = *end == ',' ? end + 1 : end;
            }
            notice_fd = open(argv[++i], O_WRONLY | O_CLOEXEC);
            go_fd = open(argv[++i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
    }
    section_name = PathFindFileNameA(argv[2]);
    if (const char* fail = std::getenv("VESK_HELPER_FAIL_FRAME")) failing_frame = std::atoi(fail);
    if (const char* stall = std::getenv("VESK_HELPER_STALL_FRAME"))
        stalling_frame = std::atoi(stall);
    stall_marker = std::string(argv[2]) + ".stalled";

    test_support::FakeEditor host(
        test_support::FakeClip{width, height, frame_count, CLIP_FRAME_RATE, 1}, argv[2]);
    editor = &host;
    host.painter = [](int32_t frame, DWORD format, int32_t w, int32_t h) {
        return clip_host_frame(clip_layout_of(format), frame, w, h);
    };
    host.record_fetches = false;  // a long run's list would only grow
    if (sound_rate > 0) host.give_sound(sound_rate, sound_channels, sound_samples);
    if (failing_frame >= 0) host.missing_frames = {failing_frame};
    host.before_fetch = before_fetch;
    host.on_message = [](const MSG& message) {
        if (message.message == WM_SRV_REQUEST) last_requested = message.lParam;
    };
    if (!install_abort_signals()) {
        std::fputs("serve_helper: the abort signals could not be installed\n", stderr);
        return 1;
    }
    // Every way out stops the signals' watcher thread.
    struct AbortSignalsGuard {
        ~AbortSignalsGuard() { remove_abort_signals(); }
    } abort_signals;
    host.abort_when = [](int) { return abort_requested(); };

    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "serve_helper: %s\n", dlerror());
        return 1;
    }
    auto get_table =
        reinterpret_cast<GetOutputPluginTableFunction>(dlsym(module, "GetOutputPluginTable"));
    OUTPUT_PLUGIN_TABLE* table = get_table != nullptr ? get_table() : nullptr;
    if (table == nullptr) return 1;
    ServerSettings settings;
    table->func_config_get(&settings, sizeof settings);
    settings.buffer_count = buffers;
    settings.run_command = 0;
    table->func_config_set(&settings, sizeof settings);

    // Rendered before the export begins, so the first frames cost no more than the rest.
    if (prerender) host.paint_ahead(PRERENDERED_FRAMES);
    const BOOL result = table->func_output(&host.record);
    dlclose(module);
    return result ? 0 : 1;
}
