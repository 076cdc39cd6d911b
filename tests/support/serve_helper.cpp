// A host for the real output plug-in in a process of its own: it loads
// vesk_srv.auo, exports the test clip (test_clip.h) to OUT.avu and serves
// until the client leaves or SIGTERM arrives, the way an editor's export runs.
//
// usage: serve_helper SRV.auo OUT.avu WIDTH HEIGHT FRAMES BUFFERS [--prerender]
//                     [--step-back NOTICE GO] [--hold F,G,... NOTICE GO]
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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <map>
#include <vector>

#include "common/host_interface.h"
#include "common/section_layout.h"
#include "settings/server_settings.h"
#include "test_clip.h"

namespace {

constexpr int32_t PRERENDERED_FRAMES = 4;
volatile sig_atomic_t aborted = 0;
int32_t width = 0, height = 0, frame_count = 0;
bool prerender = false;
std::map<DWORD, std::vector<std::vector<uint8_t>>> prerendered;
std::vector<uint8_t> current;

ClipLayout layout_of(DWORD format) {
    if (format == FOURCC_YUY2) return ClipLayout::YUY2;
    if (format == FOURCC_YC48) return ClipLayout::YC48;
    return ClipLayout::RGB24;
}

int32_t failing_frame = -1;  // VESK_HELPER_FAIL_FRAME: the host delivers no such frame

// The trap of --step-back.
int notice_fd = -1;
int go_fd = -1;
std::string section_name;
std::vector<bool> fetched;   // frames the server has fetched so far
LPARAM last_requested = -1;  // the frame of the latest WM_SRV_REQUEST dispatched

void dispatch(const MSG& message) {
    if (message.message == WM_SRV_REQUEST) last_requested = message.lParam;
    DispatchMessageA(&message);
}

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
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            dispatch(message);
            if (message.message == WM_SRV_REQUEST || message.message == WM_SRV_DISCONNECT) return;
        }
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

void* get_video_ex(int frame, DWORD format) {
    if (frame < 0 || frame >= frame_count || frame == failing_frame) return nullptr;
    if (frame == stalling_frame) stall();
    if (holding)
        hold_fetch(frame);
    else
        spring_step_back_trap(frame);
    if (format != 0 && format != FOURCC_YUY2 && format != FOURCC_YC48) return nullptr;
    if (prerender) {
        auto& frames = prerendered[format];
        if (frames.empty()) {
            for (int32_t i = 0; i < PRERENDERED_FRAMES; ++i)
                frames.push_back(clip_host_frame(layout_of(format), i, width, height));
        }
        return frames[static_cast<size_t>(frame % PRERENDERED_FRAMES)].data();
    }
    current = clip_host_frame(layout_of(format), frame, width, height);
    return current.data();
}

void* get_video(int frame) {
    return get_video_ex(frame, 0);
}

BOOL is_abort() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) dispatch(message);
    return aborted != 0;
}

BOOL rest_time_disp(int, int) {
    return TRUE;
}
BOOL update_preview() {
    return TRUE;
}
int get_flag(int) {
    return 0;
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
    for (int i = 7; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prerender") == 0) prerender = true;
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
    std::signal(SIGTERM, [](int) { aborted = 1; });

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

    if (prerender) {
        // Render before the export begins, so the first frames cost no more than the rest.
        get_video_ex(0, 0);
        get_video_ex(0, FOURCC_YUY2);
        get_video_ex(0, FOURCC_YC48);
    }
    OUTPUT_INFO info{};
    info.flag = 0;
    info.w = width;
    info.h = height;
    info.rate = CLIP_FRAME_RATE;
    info.scale = 1;
    info.n = frame_count;
    info.size = width * height * 3;
    info.savefile = argv[2];
    info.func_get_video = get_video;
    info.func_is_abort = is_abort;
    info.func_rest_time_disp = rest_time_disp;
    info.func_get_flag = get_flag;
    info.func_update_preview = update_preview;
    info.func_get_video_ex = get_video_ex;
    const BOOL result = table->func_output(&info);
    dlclose(module);
    return result ? 0 : 1;
}
