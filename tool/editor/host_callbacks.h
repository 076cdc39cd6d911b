// The callbacks of OUTPUT_INFO as `vesk serve` answers them. The record holds
// plain function pointers, so the export's state is process-wide: one export
// at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/host_interface.h"
#include "tool/audio/clip_audio.h"
#include "tool/input/frame_source.h"
#include "tool/output/progress_line.h"

struct HostExport {
    FrameSource* source = nullptr;
    // The export's sound, handed out by func_get_audio; null: none (the
    // record's audio members stay 0 and func_get_audio gives nothing).
    ClipAudio* audio = nullptr;
    bool show_progress = true;  // the "Frame: n/N (fps, time left)" line on stderr
    // Called once, when the plug-in first asks for the abort state: it then
    // waits for a client, so the clip is being served. Null: nothing is said.
    std::function<void()> on_serving;
    ProgressLine progress{false};
    // Filled while the export runs.
    bool waited = false;      // func_is_abort was asked at least once
    long long delivered = 0;  // frames handed out by func_get_video_ex (read-ahead included)
    // Frames the client took: the requests and positions it posted to the
    // plug-in's window, which pass through the host's message pump; one
    // frame asked for twice in a row (a read retried the request way)
    // counts once.
    long long taken = 0;
    long long last_taken = -1;  // the frame of the last one
    bool asked = false;         // the client posted a request
    uint32_t last_request = 0;  // the frame of its last one, as posted
    bool client_left = false;   // the client posted its disconnect
    // A frame still to come was not delivered because the client left or
    // the user interrupted: the run ended there, with no frame failed.
    bool cut_short = false;
    // A fetch of sound failed (its line is out): the export was not whole.
    bool audio_failed = false;
};

// Makes `record` describe `source` for `savefile` and points its callbacks here.
void begin_host_export(HostExport* host_export, OUTPUT_INFO* record, const std::string& savefile);
// Ends the progress line, if one was shown, on the count of frames taken.
void end_host_export();
