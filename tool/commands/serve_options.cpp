/*
 * Turns the words after `serve` into a ServeOptions and prints the command's usage text.
 * parse_serve_options walks the arguments once: a bare word is the output path, and each option
 * name picks one branch that takes a flag or a value, checks the value against limits from the
 * layout and settings headers, and stores it. The first bad argument writes one line to `error`
 * and ends the walk at once. A --help is only acted on after the whole walk, so a bad option
 * beside it still gives Error, and the output path is required only when no help was asked for.
 */
#include "serve_options.h"

#include <climits>
#include <cstring>

#include "common/section_layout.h"
#include "settings/server_settings.h"

namespace {

// A whole number in [low, high] into an int field.
bool parse_int(const char* text, int low, int high, int& value) {
    // low and high are ints, so a value kept within them fits in an int and the narrowing below
    // cannot change it.
    long long parsed = 0;
    if (!parse_whole_number(text, low, high, parsed)) return false;
    // The field is written only on success; on failure it keeps whatever it held, such as its
    // ServeOptions default.
    value = static_cast<int>(parsed);
    return true;
}

// "A<sep>B" with two whole numbers in [low, high].
bool parse_pair(const char* text, char separator, int low, int high, int& first, int& second) {
    // The text is split at the first separator: "1920x1080" gives head "1920" and tail "1080",
    // while "1x2x3" hands the whole tail "2x3" to parse_int. Without a separator nothing is
    // written.
    const char* split = std::strchr(text, separator);
    if (split == nullptr) return false;
    const std::string head(text, static_cast<size_t>(split - text));
    // When the head parses and the tail does not, `first` has already been overwritten; every
    // caller here then returns an error, so that half-written value is never used.
    return parse_int(head.c_str(), low, high, first) && parse_int(split + 1, low, high, second);
}

// A text for one of the settings' character arrays of `size` bytes, the last
// of which stays zero.
bool fits_settings_text(const char* text, size_t size, std::string& field, std::string& error,
                        const std::string& name) {
    // `size` counts the terminating zero, so a size of 8 allows 7 bytes. strlen counts bytes, so
    // multibyte characters use several of them.
    const size_t limit = size - 1;
    if (std::strlen(text) > limit) {
        error = name + " takes at most " + std::to_string(limit) + " bytes";
        return false;
    }
    field = text;
    return true;
}

// Built once from the constants, for the --buffers error text.
const std::string BUFFER_RANGE =
    std::to_string(MIN_BUFFER_COUNT) + " to " + std::to_string(MAX_BUFFER_COUNT);

}  // namespace

// Fields whose option is not given keep their ServeOptions defaults. A value option given twice
// keeps the later value. Only the output path refuses a second appearance.
ParseResult parse_serve_options(int argc, char** argv, ServeOptions& options, std::string& error) {
    ArgumentWalker walker(argc, argv);
    // Only recorded here; the Help result is returned after the loop, once every other argument
    // has been checked.
    bool help = false;
    while (!walker.done()) {
        const std::string name = walker.next();
        // A word the walker does not take for an option is the output path.
        if (!walker.is_option()) {
            // An empty word leaves output_path empty, so it neither counts as a first path nor
            // prevents the missing-path error at the end.
            if (!options.output_path.empty()) {
                error =
                    "more than one output path ('" + options.output_path + "' and '" + name + "')";
                return ParseResult::Error;
            }
            options.output_path = name;
            continue;
        }
        // Shared by the value branches. A null from take_value means take_value has already
        // written `error`.
        const char* text = nullptr;
        if (name == "--help" || name == "-h") {
            if (!walker.take_flag(help, error)) return ParseResult::Error;
        } else if (name == "--quiet" || name == "-q") {
            if (!walker.take_flag(options.quiet, error)) return ParseResult::Error;
            // --quiet also switches the progress line off. Whichever of --quiet and --progress
            // comes last decides `progress`.
            options.progress = 0;
        } else if (name == "--progress") {
            bool on = false;
            if (!walker.take_flag(on, error)) return ParseResult::Error;
            // Sets 1 in every case; a later --quiet sets 0 again.
            options.progress = 1;
        } else if (name == "--force" || name == "-f") {
            if (!walker.take_flag(options.force, error)) return ParseResult::Error;
        } else if (name == "--no-sse2") {
            if (!walker.take_flag(options.no_sse2, error)) return ParseResult::Error;
        } else if (name == "--no-mmx") {
            if (!walker.take_flag(options.no_mmx, error)) return ParseResult::Error;
        } else if (name == "--plugins") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // Stored as given; it is not checked for existence here.
            options.plugin_dir = text;
        } else if (name == "--buffers") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // Only a number within the buffer limits replaces the default, whose 0 means the
            // stored setting is used.
            if (!parse_int(text, MIN_BUFFER_COUNT, MAX_BUFFER_COUNT, options.buffers)) {
                error = "--buffers needs a whole number from " + BUFFER_RANGE + ", not '" +
                        std::string(text) + "'";
                return ParseResult::Error;
            }
        } else if (name == "--passes") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // From 1 up to MAX_PASSES, so a serve runs at least one pass.
            if (!parse_int(text, 1, MAX_PASSES, options.passes)) {
                error = "--passes needs a whole number from 1 to " + std::to_string(MAX_PASSES) +
                        ", not '" + std::string(text) + "'";
                return ParseResult::Error;
            }
        } else if (name == "--frames") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // An empty clip has nothing a client could read: its serve would
            // wait for a reader that never comes.
            if (!parse_int(text, 1, INT_MAX, options.frames)) {
                error =
                    "--frames needs a whole number of 1 or more, not '" + std::string(text) + "'";
                return ParseResult::Error;
            }
            // Marks that N was given. open_frame_source passes N as a frame limit to an --input
            // stream only when this is set, so the default of 300 never limits an input file.
            options.has_frames = true;
        } else if (name == "--size") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // Lowercase 'x' only: "1920X1080" has no separator and is refused. For "1920x1080",
            // width becomes 1920 and height 1080.
            if (!parse_pair(text, 'x', 1, MAX_FRAME_SIDE, options.width, options.height)) {
                error = "--size needs WIDTHxHEIGHT with each from 1 to " +
                        std::to_string(MAX_FRAME_SIDE) + ", not '" + std::string(text) + "'";
                return ParseResult::Error;
            }
        } else if (name == "--rate") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // "30000/1001" gives rate 30000 and scale 1001. Both must be at least 1, so the scale
            // is never zero.
            if (!parse_pair(text, '/', 1, INT_MAX, options.rate, options.scale)) {
                error = "--rate needs RATE/SCALE with two positive whole numbers, not '" +
                        std::string(text) + "'";
                return ParseResult::Error;
            }
        } else if (name == "--input" || name == "-i") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // "-" is kept as it is; open_frame_source reads standard input for it.
            options.input = text;
        } else if (name == "--audio") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // Refused because an empty `audio` field means no sound. The value "tone" is the
            // AUDIO_TONE test tone.
            if (*text == '\0') {
                error = "--audio needs a WAV file or 'tone'";
                return ParseResult::Error;
            }
            options.audio = text;
        } else if (name == "--exec") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // The text must fit the settings' command-line array. The option name goes into the
            // message.
            if (!fits_settings_text(text, SETTINGS_COMMAND_LINE_SIZE, options.exec, error, name))
                return ParseResult::Error;
            options.has_exec = true;
        } else if (name == "--workdir") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // The same size limit, for the settings' working-directory array.
            if (!fits_settings_text(text, SETTINGS_WORK_DIR_SIZE, options.workdir, error, name))
                return ParseResult::Error;
            options.has_workdir = true;
        } else {
            // Any option the walker recognises as an option but no branch names ends the parse.
            error = "unknown option " + name + " (try vesk serve --help)";
            return ParseResult::Error;
        }
    }
    // Help takes precedence over a missing output path, but not over an error already returned
    // during the walk.
    if (help) return ParseResult::Help;
    // Only a parse that will run needs a path.
    if (options.output_path.empty()) {
        error = "no output path given (try vesk serve --help)";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

void print_serve_usage(FILE* out) {
    // fputs writes its text unchanged, so percent signs in it need no escaping.
    std::fputs(
        "usage: vesk serve [options] OUT.avu\n"
        "\n"
        "Exports a clip through the output plug-in vesk_srv.auo to OUT.avu and serves\n"
        "it until a client has read it and closed, or until Ctrl+C (or SIGTERM).\n"
        "Nothing is encoded: OUT.avu is an empty marker that exists while the clip\n"
        "is served; clients open it by its name.\n"
        "\n"
        "The clip (a built-in moving test pattern unless --input is given):\n"
        "  --size WxH        frame size in pixels (default 1920x1080)\n"
        "  --frames N        number of frames, 1 or more (default 300); with --input,\n"
        "                    serve at most N frames\n"
        "  --rate R/S        frame rate as a fraction (default 30000/1001)\n"
        "  --input FILE, -i  serve a YUV4MPEG2 file instead (4:2:0, 4:2:2 or 4:4:4\n"
        "                    of 8, 10, 12 or 16 bits: deeper clips give the YC48\n"
        "                    nearest each sample, YC48's precision (a little under\n"
        "                    12 bits; `vesk read --format yc48` gives 8, 10 or 12\n"
        "                    bits back exactly); '-' reads standard input); size\n"
        "                    and rate come from its header. A regular file tells\n"
        "                    its frame count. A pipe cannot: with --frames N it is\n"
        "                    served at once, its N frames read as they come (a\n"
        "                    frame the pipe never gives fails when the client asks\n"
        "                    for it); without --frames it is read to its end before\n"
        "                    serving starts, shown as 'Spooling: n frames (x MB)'\n"
        "                    on a terminal (Ctrl+C stops it). Frames read from a\n"
        "                    pipe are kept in a temporary file for the client to\n"
        "                    read again\n"
        "  --audio FILE.wav  hand the plug-in this sound with the frames: 16-bit PCM\n"
        "                    WAV (RF64 too), 1 to 8 channels; other codings are\n"
        "                    refused. It lasts as long as the clip (the frame count\n"
        "                    over the frame rate, in whole samples): a shorter file\n"
        "                    is followed by silence, a longer one is cut. Read from\n"
        "                    the file as the plug-in asks, so it must be a regular\n"
        "                    file (not standard input)\n"
        "  --audio tone      a test tone instead: 48 kHz stereo, 1 kHz on the left,\n"
        "                    1.5 kHz on the right, half of full scale\n"
        "\n"
        "Settings for this export only (the stored settings stay as they are;\n"
        "`vesk config` changes them):\n",
        out);
    // Only this line uses fprintf, to insert the buffer limits from their constants.
    std::fprintf(out, "  --buffers N       frame buffers in YC48 frames, %d to %d\n",
                 MIN_BUFFER_COUNT, MAX_BUFFER_COUNT);
    // This part stays with fputs because its %F, %P and %% must print literally as the --exec
    // template syntax.
    std::fputs(
        "  --no-sse2         do not use the SSE2 converters, nor SSE2 or later\n"
        "                    instructions to read --input\n"
        "  --no-mmx          do not use the MMX converters\n"
        "  --exec TEMPLATE   run this command once the server waits for a client;\n"
        "                    %F path, %P its directory, %R path without extension,\n"
        "                    %f file name, %r name without extension, %W the\n"
        "                    working directory, %% a percent sign (OUT may then\n"
        "                    hold no '\"')\n"
        "  --workdir DIR     working directory of that command (and %W); without\n"
        "                    it, the stored one or else the current directory\n"
        "\n"
        "Other options:\n"
        "  --passes N        export the clip N times (default 1), one serving run\n"
        "                    after the other, each for one reader: for two-pass\n"
        "                    encodes and retries. --exec runs once per pass, with\n"
        "                    VESK_PASS (1 to N) and VESK_PASSES in its environment;\n"
        "                    an aborted or failed pass ends the serve\n"
        "  --force, -f       overwrite OUT when it is a regular file that is not empty\n"
        "                    (without it such a file is refused; whatever is not a\n"
        "                    regular file is always refused)\n"
        "  --plugins DIR     load vesk_srv.auo from DIR instead of beside this tool\n"
        "  --progress        always show the progress line (frames, rate, time left)\n"
        "                    on standard error; by default it is shown only when\n"
        "                    standard error is a terminal\n"
        "  --quiet, -q       only errors and warnings: no progress line, no\n"
        "                    \"serving\" and \"ended\" lines\n"
        "  --help, -h        this text\n"
        "\n"
        "The stored settings are read from $VESK_CONFIG_DIR/vesk_srv.settings, or\n"
        "$XDG_CONFIG_HOME/vesk/vesk_srv.settings, or ~/.config/vesk/vesk_srv.settings.\n"
        "\n"
        "Exit status: 0 once a client has read and closed (in each pass), 130 when\n"
        "the export was aborted (Ctrl+C or SIGTERM), 1 when the clip could not be\n"
        "served, 2 for bad options.\n",
        out);
}
