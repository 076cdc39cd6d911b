// The editor's plug-in interface as the three plug-ins use it: the output and
// input plug-in tables and the records the host passes. Members the system
// does not use are kept only where they hold a place in the record.
#pragma once

#include "win32.h"

// ---- Output side -------------------------------------------------------

// OUTPUT_INFO's flag: the export has audio (its audio members are set).
#define OUTPUT_INFO_FLAG_AUDIO 2

// The host's frame record for one export. The callbacks are the host's and
// never throw.
struct OUTPUT_INFO {
    int flag;
    int w;     // frame width in pixels
    int h;     // frame height in rows
    int rate;  // frame rate is rate / scale
    int scale;
    int n;           // number of frames
    int size;        // bytes of one RGB24 frame (unused by vesk)
    int audio_rate;  // sample frames a second
    int audio_ch;    // channels
    int audio_n;     // sample frames of the export
    int audio_size;  // bytes of one sample frame (16-bit PCM, interleaved)
    LPSTR savefile;  // output path, ANSI
    void* (*func_get_video)(int frame);
    // Sample frames start .. start + length - 1, *read of them given; valid
    // until the next call.
    void* (*func_get_audio)(int start, int length, int* read);
    // Nonzero once the user has aborted; also retrieves and dispatches the
    // calling thread's pending window messages.
    BOOL (*func_is_abort)(void);
    BOOL (*func_rest_time_disp)(int now, int total);
    int (*func_get_flag)(int frame);
    BOOL (*func_update_preview)(void);
    // The frame in the asked layout (0 = RGB24, or a four-character code),
    // rows w * bytes-a-pixel apart; null on failure. Valid until the next call.
    void* (*func_get_video_ex)(int frame, DWORD format);
};

struct OUTPUT_PLUGIN_TABLE {
    int flag;
    LPCSTR name;
    LPCSTR filefilter;  // pairs of zero-terminated texts, ended by an empty one
    LPCSTR information;
    BOOL (*func_init)(void);
    BOOL (*func_exit)(void);
    BOOL (*func_output)(OUTPUT_INFO* oip);
    BOOL (*func_config)(HWND hwnd, HINSTANCE dll_hinst);
    int (*func_config_get)(void* data, int size);
    int (*func_config_set)(void* data, int size);
    int reserve[16];
};

typedef OUTPUT_PLUGIN_TABLE*(WINAPI* GetOutputPluginTableFunction)(void);

// ---- Input side --------------------------------------------------------

#define INPUT_PLUGIN_FLAG_VIDEO 1
#define INPUT_PLUGIN_FLAG_AUDIO 2
#define INPUT_INFO_FLAG_VIDEO 1
#define INPUT_INFO_FLAG_AUDIO 2

typedef void* INPUT_HANDLE;

struct INPUT_INFO {
    int flag;
    int rate;
    int scale;
    int n;                     // number of frames
    BITMAPINFOHEADER* format;  // image format, valid until the next call
    int format_size;
    int audio_n;
    void* audio_format;
    int audio_format_size;
    DWORD handler;  // four-character code of the video
    int reserve[7];
};

struct INPUT_PLUGIN_TABLE {
    int flag;
    LPCSTR name;
    LPCSTR filefilter;
    LPCSTR information;
    BOOL (*func_init)(void);
    BOOL (*func_exit)(void);
    INPUT_HANDLE (*func_open)(LPSTR file);
    BOOL (*func_close)(INPUT_HANDLE ih);
    BOOL (*func_info_get)(INPUT_HANDLE ih, INPUT_INFO* iip);
    int (*func_read_video)(INPUT_HANDLE ih, int frame, void* buf);
    int (*func_read_audio)(INPUT_HANDLE ih, int start, int length, void* buf);
    BOOL (*func_is_keyframe)(INPUT_HANDLE ih, int frame);
    BOOL (*func_config)(HWND hwnd, HINSTANCE dll_hinst);
    int reserve[16];
};

typedef INPUT_PLUGIN_TABLE*(WINAPI* GetInputPluginTableFunction)(void);
