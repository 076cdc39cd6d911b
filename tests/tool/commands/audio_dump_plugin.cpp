// An output plug-in for the tests of `vesk serve --audio`: it serves nothing,
// but asks the host for the export's whole sound in uneven pieces and writes
// what it was given into the export's file (OUT), after one line of what the
// record says and what asks outside the clip gave. It asks for the abort state
// once first, as a serving plug-in does, so the host counts the export served.
#include <climits>
#include <cstdio>

#include "common/host_interface.h"

namespace {

// *read after asking for `length` sample frames from `start`, or -1 when the
// pointer and the count disagree (null with samples, or samples without one).
int asked(OUTPUT_INFO* info, int start, int length) {
    int read = -7;
    const void* samples = info->func_get_audio(start, length, &read);
    return (samples == nullptr) == (read == 0) ? read : -1;
}

BOOL output(OUTPUT_INFO* info) {
    info->func_is_abort();
    FILE* out = std::fopen(info->savefile, "wb");
    if (out == nullptr) return FALSE;
    std::fprintf(out, "flag=%d rate=%d ch=%d n=%d size=%d past=%d before=%d none=%d whole=%d\n",
                 info->flag, info->audio_rate, info->audio_ch, info->audio_n, info->audio_size,
                 asked(info, info->audio_n, 10), asked(info, -5, 10), asked(info, 0, 0),
                 asked(info, 0, INT_MAX));
    int start = 0;
    for (int piece = 1; start < info->audio_n; piece = piece * 3 % 4801 + 1) {
        int read = 0;
        const void* samples = info->func_get_audio(start, piece, &read);
        if (samples == nullptr || read < 1 || read > piece) {
            std::fprintf(out, "\nfailed at %d\n", start);
            break;
        }
        std::fwrite(samples, static_cast<size_t>(info->audio_size), static_cast<size_t>(read), out);
        start += read;
    }
    std::fclose(out);
    return TRUE;
}

OUTPUT_PLUGIN_TABLE table = {0,      "audio dump", "",      "audio dump", nullptr, nullptr,
                             output, nullptr,      nullptr, nullptr,      {}};

}  // namespace

extern "C" __attribute__((visibility("default"))) OUTPUT_PLUGIN_TABLE* WINAPI
GetOutputPluginTable(void) {
    return &table;
}
