/*
 * Turns the arguments of `vesk read` into a ReadOptions and prints the command's usage. The usage
 * takes every format name, default and mapping list from FORMAT_TABLE through names_of, so a new
 * table row shows up in the text without editing the text. parse_read_options walks the arguments
 * once and hands each option's value to a small parser that writes straight into the options.
 * After the walk it checks the combinations against the final format, and only then lets
 * settle_audio decide where frames and sound go. Help is answered before those checks, but only if
 * no error came up during the walk.
 */
#include "read_options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "tool/output/y4m_writer.h"

namespace {

// One entry of the usage: `label` two columns in, `text` from column 19 in
// lines of at most 77 columns; a label too wide for its column has a line of
// its own.
void print_entry(FILE* out, const std::string& label, const std::string& text) {
    // A label of up to 16 characters shares a line with its text, while a label of 17 or more
    // pushes "  " + label to column 19 and gets a line of its own. Example: "--format F" gives 12
    // columns, is padded to 19, and the first word follows it directly.
    constexpr size_t COLUMN = 19, WIDTH = 77;
    std::string line = "  " + label;
    if (line.size() >= COLUMN) {
        std::fprintf(out, "%s\n", line.c_str());
        line.clear();
    }
    line.resize(COLUMN, ' ');
    size_t start = 0;
    while (start < text.size()) {
        const size_t space = text.find(' ', start);
        const size_t end = space == std::string::npos ? text.size() : space;
        // A wrap happens only once the line already holds a word. A single word wider than the 58
        // columns between 19 and 77 therefore goes out whole, past the width, instead of first
        // printing an empty padded line.
        if (line.size() > COLUMN && line.size() + 1 + (end - start) > WIDTH) {
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(COLUMN, ' ');
        }
        // The first word after the padding gets no leading space.
        if (line.size() > COLUMN) line += ' ';
        line.append(text, start, end - start);
        // Skips the space that ended the word. After the last word `end` is text.size(), so
        // `start` passes the end and the loop stops. A doubled space in `text` makes an empty
        // word, which adds one extra space.
        start = end + 1;
    }
    std::fprintf(out, "%s\n", line.c_str());
}

// The --format names of the rows `chosen` picks, in the table's order, as
// "a, b or c" (`last_joint` between the last two).
template <typename Chosen>
std::string names_of(Chosen chosen, const char* last_joint = " or ") {
    // Counts the chosen rows first, so `left` says after each name how many are still to come.
    // Trace for a, b, c: left is 3, then 2 after a giving "a, ", then 1 after b giving "a, b or ",
    // then 0 after c giving "a, b or c". Two rows give "a or b", one row gives "a", and none gives
    // an empty string.
    std::string names;
    size_t left = 0;
    for (const FormatInfo& row : FORMAT_TABLE) left += chosen(row) ? 1 : 0;
    for (const FormatInfo& row : FORMAT_TABLE) {
        if (!chosen(row)) continue;
        names += row.read_name;
        if (--left > 1) names += ", ";
        if (left == 1) names += last_joint;
    }
    return names;
}

std::string through_plugin_names() {
    // The rows that name a client plug-in, which are exactly the ones --through-plugin accepts
    // below.
    return names_of([](const FormatInfo& row) { return row.client_plugin != nullptr; });
}

// The --format names of the rows whose YUV4MPEG2 mapping is `mapping`.
std::string names_with_mapping(Y4mMapping mapping) {
    return names_of([mapping](const FormatInfo& row) { return row.y4m_mapping == mapping; },
                    " and ");
}

}  // namespace

void print_read_usage(FILE* out) {
    // The default comes from a default-constructed ReadOptions, so the usage follows the struct's
    // initializer rather than keeping a second copy of it.
    const FormatInfo& default_format = *find_format(ReadOptions{}.format);
    std::fputs(
        "usage: vesk read [options] IN.avu\n"
        "\n"
        "Reads the clip a running `vesk serve` (or an editor's export) publishes under\n"
        "IN.avu and writes it as YUV4MPEG2.\n"
        "\n",
        out);
    // The default row comes first, then every other row in table order. Rows are compared by
    // address, so exactly the default row is left out of the rest.
    print_entry(out, "--format F",
                std::string(default_format.read_name) + " (default), " +
                    names_of([&](const FormatInfo& row) { return &row != &default_format; }) +
                    ", read where they lie in the served section by the tool's own client of "
                    "the protocol");
    print_entry(out, "--through-plugin",
                "read " + through_plugin_names() +
                    " through its client plug-in instead, a copy of each frame as an editor's "
                    "host gets it (to check the plug-ins)");
    std::fputs(
        "  --raw            write each frame exactly as the client delivers it: slot\n"
        "                   rows pitch bytes apart (for yv12: the Y, V and U planes)\n"
        "  -o FILE          output file (default: standard output, also for -): a new\n"
        "                   file, a FIFO or a character device; a symbolic link there\n"
        "                   is refused, and so is an existing file without --force\n"
        "  --force          replace an existing file at -o FILE with a new one (never\n"
        "                   written into, so its other names keep the old content)\n"
        "  --order O        forward (default), backward or random[:SEED]\n"
        "  --range A:B      frames A to B, both included (A: to the end)\n"
        "  --audio FILE     also write the clip's sound to FILE as WAV (RF64 past\n"
        "                   4 GiB), 16-bit PCM at the editor's rate and channels,\n"
        "                   while the frames are written; FILE is guarded as -o is\n"
        "                   and may be a FIFO an encoder reads beside the frames.\n"
        "                   With --range A:B, the sample frames floor(A x rate / fps)\n"
        "                   up to floor((B + 1) x rate / fps). Without -o, only the\n"
        "                   sound is written\n"
        "  --audio-only     write only the sound: to --audio FILE, else to -o FILE\n"
        "                   (default standard output)\n",
        out);
    // The default tag per format comes from each row's y4m_interlacing letter. If some rows carry
    // 't', the text says "tff for" those rows. A letter that no row carries adds nothing, and
    // every other format falls under "progressive otherwise".
    std::string field_order = "progressive, tff or bff: the stream's interlacing tag (default: ";
    for (const auto& [letter, name] : {std::pair{'t', "tff"}, std::pair{'b', "bff"}}) {
        const std::string names =
            names_of([letter](const FormatInfo& row) { return row.y4m_interlacing == letter; });
        if (!names.empty()) field_order += std::string(name) + " for " + names + ", ";
    }
    print_entry(out, "--field-order F", field_order + "progressive otherwise)");
    print_entry(out, "--matrix M",
                "bt601 (default) or bt709: the matrix " + names_with_mapping(Y4mMapping::RgbTo444) +
                    " are turned into Y, Cb, Cr with (refused for the other formats, which keep "
                    "the source's matrix)");
    print_entry(out, "--depth D",
                "10, 12 or 16: " + names_with_mapping(Y4mMapping::Widen444p16) +
                    " as the nearest codes of D bits (C444p10, C444p12, C444p16), for an "
                    "encoder working at that depth; by default the source's own codes in 16 "
                    "bits (below)");
    print_entry(out, "--chroma C",
                "444 (default) or 422: with 422, " + names_with_mapping(Y4mMapping::Widen444p16) +
                    " keeps the chroma of every second pixel alone (C422p16, or C422p10 and "
                    "C422p12 with --depth), for a 4:2:2 source served in YC48: a frame whose "
                    "odd pixels do not repeat their left neighbour's chroma (a 4:4:4 source, "
                    "interpolated or filtered chroma) ends the read with an error");
    print_entry(out, "--wait SECONDS",
                "when no serving run is there yet (or it serves another client), wait up to "
                "SECONDS (0 to " +
                    std::to_string(MAX_WAIT_SECONDS) +
                    ", default 0) for one to appear, so the reader may start before the server");
    std::fputs(
        "  --plugins DIR    load the client plug-ins from DIR (with --through-plugin)\n"
        "  --stats          print frames, seconds and frames per second at the end\n"
        "  --lend           into a pipe (Linux), lend frames at least as large as the\n"
        "                   pipe instead of copying them, whoever reads it: a reader\n"
        "                   that splices it on (pv does) would see later frames in\n"
        "                   earlier ones. By default frames are lent only when every\n"
        "                   reader of the pipe is a program known to copy them out\n"
        "                   (ffmpeg, x264, x265, SvtAv1EncApp, aomenc, rav1e)\n"
        "  --no-lend        always copy the frames into the pipe\n"
        "  --progress       always show the progress line (frames, rate, time left)\n"
        "                   on standard error; by default it is shown only when\n"
        "                   standard error is a terminal and the frames do not go\n"
        "                   into a pipe, where the reader's own output would collide\n"
        "  --quiet          never show the progress line\n"
        "  --help, -h       this text\n"
        "\n"
        "YUV4MPEG2 mapping, every stream limited range (XCOLORRANGE=LIMITED):\n",
        out);
    // One entry per mapping, where the table first names it.
    for (const FormatInfo& row : FORMAT_TABLE) {
        const auto same_mapping = [&](const FormatInfo& r) {
            return r.y4m_mapping == row.y4m_mapping;
        };
        // find_if scans only the rows before this one. It stops short of `row` when an earlier row
        // has the same mapping, so each mapping is printed once, at the first row that has it.
        if (std::find_if(std::begin(FORMAT_TABLE), &row, same_mapping) != &row) continue;
        std::string text = y4m_mapping_text(row.y4m_mapping);
        const auto bottom_up = [&](const FormatInfo& r) {
            return same_mapping(r) && r.rows_bottom_up;
        };
        const auto top_down = [&](const FormatInfo& r) {
            return same_mapping(r) && !r.rows_bottom_up;
        };
        // The bottom-up note appears only for a mapping with at least one bottom-up row. It then
        // names both the bottom-up and the top-down rows of that mapping.
        if (!names_of(bottom_up).empty())
            text += ", rows turned top-down (" + names_of(bottom_up, " and ") +
                    " rows arrive bottom-up, " + names_of(top_down, " and ") + " rows top-down)";
        // The label joins every row of the mapping with ", " including the last pair, since
        // last_joint is ", " as well, e.g. "a, b, c".
        print_entry(out, names_of(same_mapping, ", "), text);
    }
    std::fputs(
        "\n"
        "Exit status: 0 when every frame was written, 1 on an error, 2 for bad\n"
        "options, 130 when interrupted (Ctrl+C).\n",
        out);
}

namespace {

// Accepts only what parse_whole_number admits between the bounds 0 and INT32_MAX, widened to
// int64_t. On failure `value` is left as it was.
bool parse_number(const char* text, int64_t* value) {
    long long parsed = 0;
    if (!parse_whole_number(text, 0, INT32_MAX, parsed)) return false;
    *value = parsed;
    return true;
}

// Both ends are reset first, so a repeated --range takes nothing from an earlier one. Traces:
// "10:" means 10 to the end (last -1), ":20" means 0 to 20, and ":" means the whole clip. "20:10"
// is refused by the final check, and a text without a colon is refused here.
bool parse_range(const char* text, ReadOptions* options) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    const std::string first(text, static_cast<size_t>(colon - text));
    options->first = 0;
    options->last = -1;
    if (!first.empty() && !parse_number(first.c_str(), &options->first)) return false;
    if (colon[1] != '\0' && !parse_number(colon + 1, &options->last)) return false;
    // A negative `last` means "to the end" and always passes. Otherwise the range must not run
    // backwards, so "5:5" is a single frame.
    return options->last < 0 || options->last >= options->first;
}

bool parse_order(const char* text, ReadOptions* options) {
    // Exact words only. "random" may carry ":SEED", and checking text[6] keeps a word such as
    // "randomly" out.
    if (std::strcmp(text, "forward") == 0)
        options->order = ReadOrder::Forward;
    else if (std::strcmp(text, "backward") == 0)
        options->order = ReadOrder::Backward;
    else if (std::strncmp(text, "random", 6) == 0 && (text[6] == '\0' || text[6] == ':')) {
        options->order = ReadOrder::Random;
        // Without ":SEED" the seed is 1, the same as the ReadOptions default. A parsed seed is at
        // most INT32_MAX, so the cast to uint32_t keeps its value.
        int64_t seed = 1;
        if (text[6] == ':' && !parse_number(text + 7, &seed)) return false;
        options->seed = static_cast<uint32_t>(seed);
    } else {
        return false;
    }
    return true;
}

// Matches the exact read_name of a table row and stores that row's format code. An unknown name
// leaves `format` unchanged.
bool parse_format(const char* text, ReadOptions* options) {
    for (const FormatInfo& entry : FORMAT_TABLE) {
        if (std::strcmp(text, entry.read_name) == 0) {
            options->format = entry.format;
            return true;
        }
    }
    return false;
}

// This parser and the three after it accept only the exact spellings shown and leave the tags
// untouched otherwise. The caller turns a false into a "bad ..." line for the user.
bool parse_field_order(const char* text, Y4mTags* tags) {
    if (std::strcmp(text, "progressive") == 0)
        tags->field_order = FieldOrder::Progressive;
    else if (std::strcmp(text, "tff") == 0)
        tags->field_order = FieldOrder::TopFieldFirst;
    else if (std::strcmp(text, "bff") == 0)
        tags->field_order = FieldOrder::BottomFieldFirst;
    else
        return false;
    return true;
}

bool parse_matrix(const char* text, Y4mTags* tags) {
    if (std::strcmp(text, "bt601") == 0)
        tags->matrix = RgbMatrix::Bt601;
    else if (std::strcmp(text, "bt709") == 0)
        tags->matrix = RgbMatrix::Bt709;
    else
        return false;
    return true;
}

bool parse_depth(const char* text, Y4mTags* tags) {
    // The depth is compared as whole text, so "10", "12" and "16" pass while "010" or "16 " are
    // refused.
    if (std::strcmp(text, "10") == 0)
        tags->depth = SampleDepth::Bits10;
    else if (std::strcmp(text, "12") == 0)
        tags->depth = SampleDepth::Bits12;
    else if (std::strcmp(text, "16") == 0)
        tags->depth = SampleDepth::Bits16;
    else
        return false;
    return true;
}

bool parse_chroma(const char* text, Y4mTags* tags) {
    if (std::strcmp(text, "444") == 0)
        tags->chroma = ChromaSampling::C444;
    else if (std::strcmp(text, "422") == 0)
        tags->chroma = ChromaSampling::C422;
    else
        return false;
    return true;
}

// One line for the user about `value`, with the way to the usage.
std::string bad(const char* what, const std::string& value) {
    // Example: bad("bad range", "5:2") gives "bad range '5:2' (try vesk read --help)".
    return std::string(what) + " '" + value + "' (try vesk read --help)";
}

// Where the sound goes, and whether frames go anywhere: --audio without -o
// and --audio-only write only the sound (--audio-only to -o when there is
// no --audio FILE).
bool settle_audio(ReadOptions& options, std::string& error) {
    // --audio-only without --audio sends the sound where the frames would have gone: to -o FILE,
    // or to standard output through the default "-".
    if (options.audio_only && options.audio.empty()) {
        options.audio = options.output;
        return true;
    }
    // No sound was asked for, so only frames are written.
    if (options.audio.empty()) return true;
    // --audio without -o implies audio only. This runs before the next check so that an implied
    // audio-only is not mistaken for a clash with -o.
    if (!options.output_given) options.audio_only = true;
    if (options.audio_only && options.output_given) {
        error = "--audio-only with both --audio and -o: the frames would go nowhere (drop -o)";
        return false;
    }
    // Reached only with an explicit -o, because without one audio_only was already set above.
    // Example: --audio - -o - is refused.
    if (!options.audio_only && options.audio == "-" && options.output == "-") {
        error = "--audio - and the frames both on standard output (give -o or --audio a file)";
        return false;
    }
    // The names are compared as written, so --audio out.y4m -o out.y4m is refused.
    if (!options.audio_only && options.audio == options.output) {
        error = "--audio and -o name the same file '" + options.audio + "'";
        return false;
    }
    return true;
}

}  // namespace

ParseResult parse_read_options(int argc, char** argv, ReadOptions& options, std::string& error) {
    ArgumentWalker walker(argc, argv);
    // Options and the input word may come in any order. The *_given flags record what was asked,
    // so the checks after the loop judge it against the final --format, whatever order the options
    // came in.
    bool help = false, matrix_given = false, depth_given = false, chroma_given = false;
    while (!walker.done()) {
        const std::string name = walker.next();
        // Any word that is not an option is the input, and a second such word is an error.
        if (!walker.is_option()) {
            if (!options.input.empty()) {
                error = bad("more than one input", name);
                return ParseResult::Error;
            }
            options.input = name;
            continue;
        }
        const char* text = nullptr;
        // `on` takes take_flag's value for options whose effect is written directly below. As a
        // result, --lend/--no-lend and --quiet/--progress follow whichever of each pair comes
        // last.
        bool on = false;
        if (name == "--help" || name == "-h") {
            if (!walker.take_flag(help, error)) return ParseResult::Error;
        } else if (name == "--raw") {
            if (!walker.take_flag(options.raw, error)) return ParseResult::Error;
        } else if (name == "--through-plugin") {
            if (!walker.take_flag(options.through_plugin, error)) return ParseResult::Error;
        } else if (name == "--lend" || name == "--no-lend") {
            if (!walker.take_flag(on, error)) return ParseResult::Error;
            options.lend = name == "--lend" ? 1 : 0;
        } else if (name == "--force") {
            if (!walker.take_flag(options.force, error)) return ParseResult::Error;
        } else if (name == "--stats") {
            if (!walker.take_flag(options.stats, error)) return ParseResult::Error;
        } else if (name == "--quiet") {
            if (!walker.take_flag(on, error)) return ParseResult::Error;
            options.progress = 0;
        } else if (name == "--progress") {
            if (!walker.take_flag(on, error)) return ParseResult::Error;
            options.progress = 1;
        } else if (name == "--format") {
            // take_value fills `error` and returns nullptr when the option has no usable value, so
            // each value option just passes the failure on.
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_format(text, &options)) {
                error = bad("unknown format", text);
                return ParseResult::Error;
            }
        } else if (name == "-o") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            options.output = text;
            options.output_given = true;
        } else if (name == "--audio") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            // An empty --audio name is refused here, because an empty `audio` means "no sound"
            // everywhere after.
            if (*text == '\0') {
                error = bad("bad --audio file", text);
                return ParseResult::Error;
            }
            options.audio = text;
        } else if (name == "--audio-only") {
            if (!walker.take_flag(options.audio_only, error)) return ParseResult::Error;
        } else if (name == "--order") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_order(text, &options)) {
                error = bad("bad order", text);
                return ParseResult::Error;
            }
        } else if (name == "--range") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_range(text, &options)) {
                error = bad("bad range", text);
                return ParseResult::Error;
            }
            // The flag is needed because --range 0: gives the same first and last as no --range at
            // all.
            options.range_given = true;
        } else if (name == "--field-order") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_field_order(text, &options.tags)) {
                error = bad("bad field order", text);
                return ParseResult::Error;
            }
        } else if (name == "--matrix") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_matrix(text, &options.tags)) {
                error = bad("unknown matrix", text);
                return ParseResult::Error;
            }
            matrix_given = true;
        } else if (name == "--depth") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_depth(text, &options.tags)) {
                error = bad("bad depth", text);
                return ParseResult::Error;
            }
            depth_given = true;
        } else if (name == "--chroma") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            if (!parse_chroma(text, &options.tags)) {
                error = bad("bad chroma", text);
                return ParseResult::Error;
            }
            chroma_given = true;
        } else if (name == "--plugins") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            options.plugin_directory = text;
        } else if (name == "--wait") {
            if ((text = walker.take_value(error)) == nullptr) return ParseResult::Error;
            long long seconds = 0;
            // --wait is bounded by MAX_WAIT_SECONDS (86400), so the int cast below keeps the
            // value.
            if (!parse_whole_number(text, 0, MAX_WAIT_SECONDS, seconds)) {
                error = bad("bad wait", text);
                return ParseResult::Error;
            }
            options.wait_seconds = static_cast<int>(seconds);
        } else {
            error = bad("unknown option", name);
            return ParseResult::Error;
        }
    }
    // Help wins over every check below, so `vesk read --help` needs no input file.
    if (help) return ParseResult::Help;
    // Checked against the format the options end with, so --matrix before --format and after it
    // are judged alike.
    const FormatInfo& format = *find_format(options.format);
    // An option that would change nothing is refused rather than ignored:
    // the user would believe the frames are what it says.
    if (matrix_given && format.y4m_mapping != Y4mMapping::RgbTo444) {
        error = std::string("--matrix does not apply to ") + format.read_name +
                ": it arrives as Y, Cb, Cr in the source's own matrix, which is kept; only " +
                names_with_mapping(Y4mMapping::RgbTo444) +
                " are turned into Y, Cb, Cr (tell the encoder the source's matrix instead)";
        return ParseResult::Error;
    }
    // --depth and --chroma act only on the Widen444p16 mapping and never with --raw, which writes
    // the client's bytes untouched. When both reasons apply, the message names --raw.
    if (depth_given && (format.y4m_mapping != Y4mMapping::Widen444p16 || options.raw)) {
        error = options.raw ? std::string(
                                  "--depth does not apply to --raw, which writes the "
                                  "client's bytes as they come")
                            : std::string("--depth does not apply to ") + format.read_name +
                                  ", whose samples have 8 bits; it takes " +
                                  names_with_mapping(Y4mMapping::Widen444p16);
        return ParseResult::Error;
    }
    if (chroma_given && (format.y4m_mapping != Y4mMapping::Widen444p16 || options.raw)) {
        error = options.raw ? std::string(
                                  "--chroma does not apply to --raw, which writes the "
                                  "client's bytes as they come")
                            : std::string("--chroma does not apply to ") + format.read_name +
                                  ", whose chroma is the format's own; it takes " +
                                  names_with_mapping(Y4mMapping::Widen444p16);
        return ParseResult::Error;
    }
    // --through-plugin needs the chosen row to have a client_plugin set.
    if (options.through_plugin && find_format(options.format)->client_plugin == nullptr) {
        error = std::string("no client plug-in reads ") + find_format(options.format)->read_name +
                " (--through-plugin takes " + through_plugin_names() + ")";
        return ParseResult::Error;
    }
    // The input is checked after the combinations, so a bad combination is reported even when no
    // IN.avu was given.
    if (options.input.empty()) {
        error = "no input file (try vesk read --help)";
        return ParseResult::Error;
    }
    // Audio is settled last, so its errors show only once everything else is valid.
    return settle_audio(options, error) ? ParseResult::Run : ParseResult::Error;
}
