// The options of `vesk serve`, parsed in one place. Each option is one field
// with its default here and one branch in parse_serve_options.
#pragma once

#include <cstdio>
#include <string>

#include "command_line.h"
#include "tool/input/frame_source.h"

// The most passes one serve runs.
constexpr int MAX_PASSES = 1000;

// The --audio value that asks for the test tone (a file of that name is
// given as ./tone).
constexpr char AUDIO_TONE[] = "tone";

struct ServeOptions {
    std::string output_path;  // OUT.avu as given
    std::string plugin_dir;   // --plugins DIR; empty: beside the tool

    // The built-in test pattern.
    int width = 1920;  // --size WxH
    int height = 1080;
    int frames = 300;         // --frames N
    bool has_frames = false;  // --frames given: also the frame count of an --input stream
    int rate = 30000;         // --rate R/S
    int scale = 1001;
    std::string input;  // --input FILE.y4m, or "-" for standard input; empty: the pattern
    std::string audio;  // --audio FILE.wav, or AUDIO_TONE for the test tone; empty: no sound

    // Overrides of the stored settings for this export only.
    int buffers = 0;        // --buffers N, MIN_BUFFER_COUNT to MAX_BUFFER_COUNT; 0: as stored
    bool no_sse2 = false;   // --no-sse2
    bool no_mmx = false;    // --no-mmx
    bool has_exec = false;  // --exec TEMPLATE: run the command when the wait begins
    std::string exec;
    bool has_workdir = false;  // --workdir DIR: the command's working directory and %W
    std::string workdir;

    int passes = 1;  // --passes N: the export is run again for the next reader, N in all

    bool force = false;  // --force: an existing regular file at OUT may be overwritten
    bool quiet = false;  // --quiet: no progress line and no "serving" and "ended" lines
    int progress = -1;   // the progress line: 1 --progress, 0 --quiet, -1 only when
                         // standard error is a terminal (the last of the two wins)
};

// Fills `options` from the arguments after the word `serve` (argv[0] is
// "serve"). On an error, `error` holds one line for the user.
ParseResult parse_serve_options(int argc, char** argv, ServeOptions& options, std::string& error);

void print_serve_usage(FILE* out);
