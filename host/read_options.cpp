/*
 * Parses `vesk read`'s arguments from argv[1] on into a ReadOptions, writing only the fields the
 * arguments name. Flags and valued options may appear in any order around the single input path.
 * Value checks are done by small helpers that return false. parse_read_options returns 0 on
 * success, -1 after printing help to stdout, and 2 after an error message on stderr.
 */
#include "read_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void print_usage(FILE* out) {
    std::fputs(
        "usage: vesk read [options] IN.avu\n"
        "\n"
        "Reads the clip a running `vesk serve` (or an editor's export) publishes under\n"
        "IN.avu and writes it as YUV4MPEG2.\n"
        "\n"
        "  --format F       yuy2 (default) or yc48, through the client plug-ins;\n"
        "                   rgb24, rgb24-flipped, yv12 or yv12-interlaced through the\n"
        "                   tool's own client of the protocol\n"
        "  --raw            write each frame exactly as the client delivers it: slot\n"
        "                   rows pitch bytes apart (for yv12: the Y, V and U planes)\n"
        "  -o FILE          output file (default: standard output, also for -)\n"
        "  --order O        forward (default), backward or random[:SEED]\n"
        "  --range A:B      frames A to B, both included (A: to the end)\n"
        "  --plugins DIR    load the client plug-ins from DIR\n"
        "  --stats          print frames, seconds and frames per second at the end\n"
        "  --progress       show the progress line also when standard error is not a\n"
        "                   terminal; --quiet never shows it\n"
        "\n"
        "YUV4MPEG2 mapping: yuy2 as 8-bit 4:2:2 (C422); yv12 kinds as 8-bit 4:2:0 in\n"
        "Y, U, V order; yc48 as 16-bit 4:4:4 (C444p16: Y 0..4096 to 4096..60160,\n"
        "Cb and Cr -2048..2048 to 4096..61440); rgb24 as 8-bit 4:4:4 (C444) by the\n"
        "BT.601 limited-range matrix, rows turned top-down (rgb24 rows arrive\n"
        "bottom-up, rgb24-flipped rows top-down).\n",
        out);
}

// Accepts whole-text decimal values from 0 to INT32_MAX. "12x" fails on the leftover character,
// and "-1" fails the range check. Values past long long are clamped by strtoll and then exceed
// INT32_MAX.
bool parse_number(const char* text, int64_t* value) {
    if (*text == '\0') return false;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (*end != '\0' || parsed < 0 || parsed > INT32_MAX) return false;
    *value = parsed;
    return true;
}

bool parse_range(const char* text, ReadOptions* options) {
    // A range must contain a colon, so "10" alone is rejected.
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return false;
    const std::string first(text, static_cast<size_t>(colon - text));
    // The defaults mean "from frame 0 to the end". For example, ":" gives 0 to the end, "5:" gives
    // 5 to the end, ":9" gives 0 to 9, and "9:5" fails the final check.
    options->first = 0;
    options->last = -1;
    if (!first.empty() && !parse_number(first.c_str(), &options->first)) return false;
    if (colon[1] != '\0' && !parse_number(colon + 1, &options->last)) return false;
    // last -1 (to the end) passes whatever first is.
    return options->last < 0 || options->last >= options->first;
}

bool parse_order(const char* text, ReadOptions* options) {
    if (std::strcmp(text, "forward") == 0)
        options->order = ReadOrder::Forward;
    else if (std::strcmp(text, "backward") == 0)
        options->order = ReadOrder::Backward;
    else if (std::strncmp(text, "random", 6) == 0 && (text[6] == '\0' || text[6] == ':')) {
        options->order = ReadOrder::Random;
        // The seed when none is given; "random:" fails because parse_number rejects the empty text
        // after the colon.
        int64_t seed = 1;
        if (text[6] == ':' && !parse_number(text + 7, &seed)) return false;
        // The seed has already been checked to lie within 0..INT32_MAX, so it fits a uint32_t
        // unchanged.
        options->seed = static_cast<uint32_t>(seed);
    } else {
        return false;
    }
    return true;
}

bool parse_format(const char* text, ReadOptions* options) {
    // Matches the name exactly and case-sensitively against each entry's read_name; the first
    // match sets the format.
    for (const FormatInfo& entry : FORMAT_TABLE) {
        if (std::strcmp(text, entry.read_name) == 0) {
            options->format = entry.format;
            return true;
        }
    }
    return false;
}

// Returns the exit status, so callers can return fail(...) directly.
int fail(const char* what, const char* value) {
    std::fprintf(stderr, "vesk read: %s '%s' (try vesk read --help)\n", what, value);
    return 2;
}

}  // namespace

int parse_read_options(int argc, char** argv, ReadOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // True when another argument follows, which a valued option needs.
        const bool has_value = i + 1 < argc;
        auto value_of = [&](const char* name) -> const char* {
            // Advances i past the value only when the name matches and a value exists. "--format"
            // as the last argument therefore falls through to the unknown-option branch, which
            // mentions the missing value.
            return std::strcmp(arg, name) == 0 && has_value ? argv[++i] : nullptr;
        };
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_usage(stdout);
            // -1 lets the caller tell help from an error and exit successfully.
            return -1;
        }
        if (std::strcmp(arg, "--raw") == 0)
            options->raw = true;
        else if (std::strcmp(arg, "--stats") == 0)
            options->stats = true;
        else if (std::strcmp(arg, "--quiet") == 0)
            options->progress = 0;
        else if (std::strcmp(arg, "--progress") == 0)
            options->progress = 1;
        else if (const char* v = value_of("--format")) {
            if (!parse_format(v, options)) return fail("unknown format", v);
        } else if (const char* v = value_of("-o")) {
            options->output = v;
        } else if (const char* v = value_of("--order")) {
            if (!parse_order(v, options)) return fail("bad order", v);
        } else if (const char* v = value_of("--range")) {
            if (!parse_range(v, options)) return fail("bad range", v);
        } else if (const char* v = value_of("--plugins")) {
            options->plugin_directory = v;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return fail(has_value ? "unknown option" : "unknown option or missing value", arg);
        } else if (options->input.empty()) {
            options->input = arg;
        } else {
            return fail("more than one input", arg);
        }
    }
    // Checked after the loop, so the input may come before or after the options.
    if (options->input.empty()) {
        std::fputs("vesk read: no input file (try vesk read --help)\n", stderr);
        return 2;
    }
    return 0;
}
