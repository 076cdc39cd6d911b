// The input plug-in: the host's table over a client handle. Built twice, once
// per format variant.
#include <cstring>

#include "client_handle.h"
#include "common/host_interface.h"
#include "format_variant.h"

namespace {

// Shared by every handle of the process and rewritten by each func_info_get,
// as the host expects of an image-format record.
BITMAPINFOHEADER shared_format;

ClientHandle* client_open(LPCSTR path) {
    return client_open_format(path, FORMAT_VARIANT.format);
}

INPUT_HANDLE func_open(LPSTR file) {
    return client_open(file);
}

BOOL func_close(INPUT_HANDLE handle) {
    client_close(static_cast<ClientHandle*>(handle));
    return TRUE;
}

BOOL func_info_get(INPUT_HANDLE input, INPUT_INFO* info) {
    const auto* handle = static_cast<const ClientHandle*>(input);
    shared_format.biSize = sizeof(BITMAPINFOHEADER);
    shared_format.biWidth = handle->width;
    shared_format.biHeight = handle->height;
    shared_format.biPlanes = 1;
    shared_format.biBitCount = FORMAT_VARIANT.bit_count;
    shared_format.biCompression = FORMAT_VARIANT.fourcc;
    shared_format.biSizeImage =
        static_cast<DWORD>(handle->pitch) * static_cast<DWORD>(handle->height);
    shared_format.biXPelsPerMeter = 0;
    shared_format.biYPelsPerMeter = 0;
    shared_format.biClrUsed = 0;
    shared_format.biClrImportant = 0;

    std::memset(info, 0, sizeof *info);
    info->flag = INPUT_INFO_FLAG_VIDEO;
    info->rate = handle->rate;
    info->scale = handle->scale;
    info->n = handle->frame_count;
    info->format = &shared_format;
    info->format_size = sizeof(BITMAPINFOHEADER);
    info->handler = FORMAT_VARIANT.fourcc;
    return TRUE;
}

int func_read_video(INPUT_HANDLE input, int frame, void* buffer) {
    auto* handle = static_cast<ClientHandle*>(input);
    // The open checked that pitch x height fits an int and lies inside every slot.
    const int size = handle->pitch * handle->height;
    return client_read_frame(handle, frame, buffer, static_cast<size_t>(size)) ? size : 0;
}

int func_read_audio(INPUT_HANDLE, int, int, void*) {
    return 0;
}

char file_filter[] = "AVUFile (*.avu)\0*.avu\0";

INPUT_PLUGIN_TABLE input_plugin_table = {
    INPUT_PLUGIN_FLAG_VIDEO,
    FORMAT_VARIANT.name,
    file_filter,
    FORMAT_VARIANT.information,
    nullptr,  // func_init
    nullptr,  // func_exit
    func_open,
    func_close,
    func_info_get,
    func_read_video,
    func_read_audio,
    nullptr,  // func_is_keyframe
    nullptr,  // func_config
    {},
};

}  // namespace

VESK_EXPORT INPUT_PLUGIN_TABLE* WINAPI GetInputPluginTable(void) {
    return &input_plugin_table;
}

// Nothing to do when the module is loaded or unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
