/*
 * Turns the arguments of `vesk serve` into a ServeOptions, or stops at the first problem with one
 * sentence in `error`. ArgumentWalker hands out each argument as a name, splitting '--name=value',
 * and fetches an option's value only when asked. parse_serve_options matches the name, checks the
 * value with parse_int, parse_pair or fits_settings_text, and stores it. An argument that is not
 * an option becomes the output path; exactly one is required unless help was asked for.
 * print_serve_usage writes the matching help text.
 */
#include "serve_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number in [low, high], nothing before or after it.
bool parse_int(const char* text, int low, int high, int& value) {
    // An empty text is refused here because strtol would read it as 0 with nothing left over,
    // which the checks below would accept.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so errno is cleared first.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // The range is checked on the long before narrowing, so '40' for [1, 32] fails rather than
    // being stored. '12abc' fails because end stops at 'a'.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

// "A<sep>B" with two whole numbers in [low, high].
bool parse_pair(const char* text, char separator, int low, int high, int& first, int& second) {
    // Splits at the first separator: '1920x1080' gives '1920' and '1080', while '1920x1080x2'
    // leaves '1080x2' for the second number, which parse_int refuses. `first` may already be set
    // when the second number fails.
    const char* split = std::strchr(text, separator);
    if (split == nullptr) return false;
    const std::string head(text, static_cast<size_t>(split - text));
    return parse_int(head.c_str(), low, high, first) && parse_int(split + 1, low, high, second);
}

// A text for one of the settings' character arrays, which hold `limit` bytes.
bool fits_settings_text(const char* text, size_t limit, std::string& field, std::string& error,
                        const std::string& name) {
    // A text of exactly `limit` bytes is accepted; one byte more is refused, with a message naming
    // the option.
    if (std::strlen(text) > limit) {
        error = name + " takes at most " + std::to_string(limit) + " bytes";
        return false;
    }
    field = text;
    return true;
}

// Walks the arguments; an option's value may follow as the next argument or
// after '=' (--frames=10).
class ArgumentWalker {
public:
    ArgumentWalker(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool done() const { return index_ >= argc_; }
    // Only arguments starting with '--' are split at their first '=': '--exec=a=b' gives the name
    // '--exec' and the value 'a=b', while '-i=x' stays one whole name. Each call clears the
    // previous argument's inline value, and the returned text lives in name_ until the next call.
    const char* next() {
        current_ = argv_[index_++];
        inline_value_.clear();
        has_inline_value_ = false;
        if (std::strncmp(current_, "--", 2) == 0) {
            if (const char* equals = std::strchr(current_, '=')) {
                name_.assign(current_, static_cast<size_t>(equals - current_));
                inline_value_ = equals + 1;
                has_inline_value_ = true;
                return name_.c_str();
            }
        }
        name_ = current_;
        return name_.c_str();
    }
    // The option's value, or null when it is missing.
    const char* value() {
        // An inline value wins. Otherwise the next argument is consumed whatever it looks like, so
        // '--plugins --quiet' uses '--quiet' as the directory and never sees it as an option.
        if (has_inline_value_) return inline_value_.c_str();
        if (index_ >= argc_) return nullptr;
        return argv_[index_++];
    }
    bool has_inline_value() const { return has_inline_value_; }

private:
    int argc_;
    char** argv_;
    // Starts at 1, so argv[0] is never read as an argument.
    int index_ = 1;
    const char* current_ = nullptr;
    // Owns the text next() returns, because the part before '=' is not a string of its own in
    // argv.
    std::string name_;
    std::string inline_value_;
    bool has_inline_value_ = false;
};

}  // namespace

// Each argument is walked once. A later value of an option replaces an earlier one, and a repeated
// flag is harmless. Parsing returns false at the first error without reading further, so `options`
// may still hold values stored before that point.
bool parse_serve_options(int argc, char** argv, ServeOptions& options, std::string& error) {
    ArgumentWalker walker(argc, argv);
    // Set by '--': every later argument, even '-q', is taken as an output path.
    bool only_paths = false;
    while (!walker.done()) {
        const std::string name = walker.next();
        // A lone '-' has size 1, so it counts as a path, not an option.
        const bool is_option = !only_paths && name.size() > 1 && name[0] == '-';
        if (!is_option) {
            // A second path is an error, not a replacement, and the message names both texts.
            if (!options.output_path.empty()) {
                error = "more than one output path ('" + options.output_path + "' and '" + name + "')";
                return false;
            }
            options.output_path = name;
            continue;
        }
        // Flags take no value: '--quiet=yes' is refused instead of being read as true.
        const auto flag = [&](bool& field) {
            if (walker.has_inline_value()) {
                error = "option " + name + " takes no value";
                return false;
            }
            field = true;
            return true;
        };
        // Fetches the value, consuming the next argument when there is no '='. When the arguments
        // have run out, it leaves the 'needs a value' message.
        const auto value = [&]() -> const char* {
            const char* text = walker.value();
            if (text == nullptr) error = "option " + name + " needs a value";
            return text;
        };
        const char* text = nullptr;
        // '--' itself stores nothing; it only switches on only_paths.
        if (name == "--") {
            only_paths = true;
        } else if (name == "--help" || name == "-h") {
            if (!flag(options.help)) return false;
        } else if (name == "--quiet" || name == "-q") {
            if (!flag(options.quiet)) return false;
        } else if (name == "--force" || name == "-f") {
            if (!flag(options.force)) return false;
        } else if (name == "--no-sse2") {
            if (!flag(options.no_sse2)) return false;
        } else if (name == "--no-mmx") {
            if (!flag(options.no_mmx)) return false;
        } else if (name == "--plugins") {
            if ((text = value()) == nullptr) return false;
            options.plugin_dir = text;
        } else if (name == "--buffers") {
            if ((text = value()) == nullptr) return false;
            if (!parse_int(text, 1, 32, options.buffers)) {
                error = "--buffers needs a whole number from 1 to 32, not '" + std::string(text) + "'";
                return false;
            }
        } else if (name == "--frames") {
            if ((text = value()) == nullptr) return false;
            if (!parse_int(text, 0, INT_MAX, options.frames)) {
                error = "--frames needs a whole number of 0 or more, not '" + std::string(text) + "'";
                return false;
            }
        } else if (name == "--size") {
            if ((text = value()) == nullptr) return false;
            // Width and height share one range: '640x480' sets width 640 and height 480, while
            // '0x480' is refused.
            if (!parse_pair(text, 'x', 1, 65536, options.width, options.height)) {
                error = "--size needs WIDTHxHEIGHT with each from 1 to 65536, not '" +
                        std::string(text) + "'";
                return false;
            }
        } else if (name == "--rate") {
            if ((text = value()) == nullptr) return false;
            // '30000/1001' stores rate 30000 and scale 1001; neither may be 0.
            if (!parse_pair(text, '/', 1, INT_MAX, options.rate, options.scale)) {
                error = "--rate needs RATE/SCALE with two positive whole numbers, not '" +
                        std::string(text) + "'";
                return false;
            }
        } else if (name == "--input" || name == "-i") {
            if ((text = value()) == nullptr) return false;
            options.input = text;
        } else if (name == "--exec") {
            if ((text = value()) == nullptr) return false;
            // Both the text and the fact that it was given are recorded, so an explicitly empty
            // text such as --exec '' still sets has_exec.
            if (!fits_settings_text(text, 1023, options.exec, error, name)) return false;
            options.has_exec = true;
        } else if (name == "--workdir") {
            if ((text = value()) == nullptr) return false;
            if (!fits_settings_text(text, 767, options.workdir, error, name)) return false;
            options.has_workdir = true;
        } else {
            // Unknown names end parsing here, including short forms joined to a value such as
            // '-i=x'.
            error = "unknown option " + name + " (try vesk serve --help)";
            return false;
        }
    }
    // Help may be asked for without a path; any other run needs one. This is checked only after
    // every argument has been seen.
    if (!options.help && options.output_path.empty()) {
        error = "no output path given (try vesk serve --help)";
        return false;
    }
    return true;
}

void print_serve_usage(FILE* out) {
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
        "  --frames N        number of frames (default 300)\n"
        "  --rate R/S        frame rate as a fraction (default 30000/1001)\n"
        "  --input FILE, -i  serve a YUV4MPEG2 file instead (8-bit 4:2:0, 4:2:2 or\n"
        "                    4:4:4; '-' reads standard input); size, frames and rate\n"
        "                    come from the file\n"
        "\n"
        "Settings for this export only (the stored settings stay as they are;\n"
        "`vesk config` changes them):\n"
        "  --buffers N       frame buffers in YC48 frames, 1 to 32\n"
        "  --no-sse2         do not use the SSE2 converters\n"
        "  --no-mmx          do not use the MMX converters\n"
        "  --exec TEMPLATE   run this command once the server waits for a client;\n"
        "                    %F path, %P its directory, %R path without extension,\n"
        "                    %f file name, %r name without extension, %W the\n"
        "                    working directory, %% a percent sign\n"
        "  --workdir DIR     working directory of that command (and %W)\n"
        "\n"
        "Other options:\n"
        "  --force, -f       overwrite OUT when it is a regular file that is not empty\n"
        "                    (without it such a file is refused; whatever is not a\n"
        "                    regular file is always refused)\n"
        "  --plugins DIR     load vesk_srv.auo from DIR instead of beside this tool\n"
        "  --quiet, -q       only errors and warnings (no progress line; it is shown\n"
        "                    only when standard error is a terminal anyway)\n"
        "  --help, -h        this text\n"
        "\n"
        "The stored settings are read from $VESK_CONFIG_DIR/vesk_srv.settings, or\n"
        "$XDG_CONFIG_HOME/vesk/vesk_srv.settings, or ~/.config/vesk/vesk_srv.settings.\n"
        "\n"
        "Exit status: 0 once a serving run has ended (the client closed, or Ctrl+C),\n"
        "1 when the clip could not be served, 2 for bad options.\n",
        out);
}
