// A host for the real output plug-in in a process of its own: it loads
// vesk_srv.auo, exports the test clip (test_clip.h) to OUT.avu and serves
// until the client leaves or SIGTERM arrives, the way an editor's export runs.
//
// usage: serve_helper SRV.auo OUT.avu WIDTH HEIGHT FRAMES BUFFERS [--prerender]
// --prerender renders four distinct frames of each layout up front and hands
// out frame k as the (k mod 4)th of them, so the host's work per frame is only
// handing out a pointer (for benchmarks; the content then repeats).
// With VESK_HELPER_FAIL_FRAME=N in the environment the host fails to deliver
// frame N, which ends the serving run as an editor's failure does.
#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void* get_video_ex(int frame, DWORD format) {
    if (frame < 0 || frame >= frame_count || frame == failing_frame) return nullptr;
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

void* get_video(int frame) { return get_video_ex(frame, 0); }

BOOL is_abort() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return aborted != 0;
}

BOOL rest_time_disp(int, int) { return TRUE; }
BOOL update_preview() { return TRUE; }
int get_flag(int) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fputs("usage: serve_helper SRV.auo OUT.avu WIDTH HEIGHT FRAMES BUFFERS [--prerender]\n", stderr);
        return 2;
    }
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
    frame_count = std::atoi(argv[5]);
    const int buffers = std::atoi(argv[6]);
    prerender = argc > 7 && std::strcmp(argv[7], "--prerender") == 0;
    if (const char* fail = std::getenv("VESK_HELPER_FAIL_FRAME")) failing_frame = std::atoi(fail);
    std::signal(SIGTERM, [](int) { aborted = 1; });

    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "serve_helper: %s\n", dlerror());
        return 1;
    }
    auto get_table = reinterpret_cast<GetOutputPluginTableFunction>(dlsym(module, "GetOutputPluginTable"));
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
    info.rate = 30;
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
