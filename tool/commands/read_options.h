// The options of `vesk read`, with their defaults, parsed from the command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "command_line.h"
#include "tool/output/y4m_tags.h"

#include "common/format_table.h"

// The longest --wait: a day.
constexpr int MAX_WAIT_SECONDS = 86400;

enum class ReadOrder { Forward, Backward, Random };

struct ReadOptions {
    std::string input;             // the .avu path
    int32_t format = FORMAT_YUY2;  // a code of the format table; its row names the
                                   // client plug-in, if one is shipped for it
    bool raw = false;              // the client's bytes as they come, no YUV4MPEG2
    std::string output = "-";      // file, or "-" for standard output
    bool force = false;            // an existing regular file at `output` is
                                   // replaced (never a link, never written into)
    ReadOrder order = ReadOrder::Forward;
    uint32_t seed = 1;             // for the random order
    int64_t first = 0;             // range of frames, both ends included;
    int64_t last = -1;             // last < 0: up to the final frame
    bool through_plugin = false;   // yuy2 and yc48 copied out through the shipped
                                   // plug-in, as an editor's host reads them,
                                   // instead of read in their slots
    std::string plugin_directory;  // empty: beside the tool
    bool stats = false;            // frames, seconds and fps at the end
    int lend = -1;                 // frames lent to an output pipe, not copied into
                                   // it: 1 (--lend), 0 never (--no-lend), -1 when
                                   // its readers are known to copy them out
    int progress = -1;             // progress line on standard error: 1 on, 0 off,
                                   // -1 only when standard error is a terminal and
                                   // the frames do not go into a pipe
    Y4mTags tags;                  // --field-order, --matrix
    int wait_seconds = 0;          // --wait: how long to wait for the serving run to appear
    std::string audio;             // --audio: where the sound goes as WAV; empty: no sound
    bool audio_only = false;       // only the sound, no frames (--audio-only, or --audio
                                   // without -o)
    bool output_given = false;     // -o was on the command line
    bool range_given = false;      // --range was on the command line
};

// Fills `options` from the arguments after the word `read` (argv[0] is
// "read"). On an error, `error` holds one line for the user.
ParseResult parse_read_options(int argc, char** argv, ReadOptions& options, std::string& error);

void print_read_usage(FILE* out);
