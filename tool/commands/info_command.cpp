// vesk info: what a serving run holds and where it stands, from its header
// alone. It never connects: the run, and a client it serves, go on as if
// nobody had looked.
#include <cstdio>
#include <string>

#include "client/section_peek.h"
#include "command_line.h"
#include "commands.h"
#include "common/format_table.h"
#include "tool/editor/audio_client.h"
#include "tool/editor/open_failure_text.h"
#include "tool/platform/tool_messages.h"

namespace {

// input is the one path given; json switches the output to a single-line JSON object.
struct InfoOptions {
    std::string input;
    bool json = false;
};

void print_info_usage(FILE* out) {
    std::fputs(
        "usage: vesk info [options] IN.avu\n"
        "\n"
        "Tells what the serving run under IN.avu holds and where it stands, from its\n"
        "section's header alone: it never connects, so a waiting run stays free for\n"
        "its reader and a served one is not disturbed.\n"
        "\n"
        "  --json           one JSON object on standard output, for scripts; also when\n"
        "                   there is no serving run (\"state\" says which kind of none)\n"
        "  --help, -h       this text\n"
        "\n"
        "The state is waiting (for a client), serving (a client is connected; the\n"
        "format is the one it asked for) or ended (the run is over, a client still\n"
        "holds its section). The sound, if served, is read with vesk read --audio.\n"
        "\n"
        "Exit status: 0 for a serving run, 1 when there is none (or the section is\n"
        "not vesk's, or damaged), 2 for bad options.\n",
        out);
}

// The first non-option argument becomes the input; a second one is an error.
ParseResult parse_info_options(int argc, char** argv, InfoOptions& options, std::string& error) {
    ArgumentWalker walker(argc, argv);
    bool help = false;
    while (!walker.done()) {
        const std::string name = walker.next();
        if (!walker.is_option()) {
            if (!options.input.empty()) {
                error = "more than one input '" + name + "' (try vesk info --help)";
                return ParseResult::Error;
            }
            options.input = name;
        } else if (name == "--help" || name == "-h") {
            if (!walker.take_flag(help, error)) return ParseResult::Error;
        } else if (name == "--json") {
            if (!walker.take_flag(options.json, error)) return ParseResult::Error;
        } else {
            error = "unknown option '" + name + "' (try vesk info --help)";
            return ParseResult::Error;
        }
    }
    // Help is returned before the input check, so `vesk info -h` works with no path.
    if (help) return ParseResult::Help;
    if (options.input.empty()) {
        error = "no input file (try vesk info --help)";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (a path in the system's code page).
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* state_word(ServingState state) {
    switch (state) {
        case ServingState::Waiting:
            return "waiting";
        case ServingState::Serving:
            return "serving";
        case ServingState::Ended:
            return "ended";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// The kind of none, for a script that asks again later.
const char* missing_word(ClientOpenError error) {
    // Gives the JSON "state" when the peek fails: foreign for a section that is not vesk's,
    // damaged for one that is not a serving run, none otherwise.
    switch (error) {
        case ClientOpenError::NotAVeskSection:
            return "foreign";
        case ClientOpenError::NotAServingRun:
            return "damaged";
        default:
            return "none";
    }
}

// The connected client's format by its --format name; null while none is.
const char* format_name(const SectionHeader& header) {
    // A format of 0 means no client has chosen one; a code that find_format does not know gives
    // "unknown" rather than null.
    if (header.format == 0) return nullptr;
    const FormatInfo* info = find_format(header.format);
    return info != nullptr ? info->read_name : "unknown";
}

// The run's sound as its own section describes it, looked at without a
// request: a run without sound (or one whose sound cannot be read) has none.
struct InfoSound {
    bool served = false;
    ServedSound sound;
};

// Opens a separate AudioClient on the same path; the reason for a failure is discarded and simply
// yields served = false.
InfoSound look_at_sound(const std::string& path) {
    InfoSound look;
    AudioClient client;
    std::string ignored;
    if (client.open(path, ignored) == SoundOpening::Opened) {
        look.served = true;
        look.sound = client.sound();
    }
    return look;
}

void print_json(const std::string& path, const SectionPeek& peek, const InfoSound& audio) {
    const SectionHeader& h = peek.header;
    const char* format = format_name(h);
    // format is a JSON string or a bare null, and client_connected is true only in Serving. When
    // no sound is served, the audio fields come from a default ServedSound.
    std::printf(
        "{\"path\": %s, \"state\": \"%s\", \"width\": %d, \"height\": %d, \"frames\": %d, "
        "\"rate\": %d, \"scale\": %d, \"format\": %s, \"client_connected\": %s, "
        "\"audio\": %s, \"audio_rate\": %d, \"audio_channels\": %d, \"audio_samples\": %d, "
        "\"slots\": %d, \"section_bytes\": %llu}\n",
        json_text(path).c_str(), state_word(peek.state), h.width, h.height, h.frame_count, h.rate,
        h.scale, format != nullptr ? json_text(format).c_str() : "null",
        peek.state == ServingState::Serving ? "true" : "false", audio.served ? "true" : "false",
        audio.sound.sample_rate, audio.sound.channels, audio.sound.sample_count, h.slot_count,
        static_cast<unsigned long long>(peek.mapped_size));
}

void print_text(const std::string& path, const SectionPeek& peek, const InfoSound& audio) {
    const SectionHeader& h = peek.header;
    const char* format = format_name(h);
    switch (peek.state) {
        case ServingState::Waiting:
            std::printf("%s: waiting for a client\n", path.c_str());
            break;
        case ServingState::Serving:
            std::printf("%s: serving a client that reads %s\n", path.c_str(), format);
            break;
        case ServingState::Ended:
            std::printf("%s: ended (a client still holds its section)\n", path.c_str());
            break;
    }
    std::printf("  size     %dx%d\n", h.width, h.height);
    std::printf("  frames   %d\n", h.frame_count);
    // The scale check avoids dividing by zero; rate 30000 with scale 1001 prints 29.970 frames a
    // second.
    if (h.scale > 0)
        std::printf("  rate     %d/%d (%.3f frames a second)\n", h.rate, h.scale,
                    static_cast<double>(h.rate) / h.scale);
    else
        std::printf("  rate     %d/%d\n", h.rate, h.scale);
    if (peek.state == ServingState::Serving)
        std::printf("  format   %s, as its client asked\n", format);
    else if (peek.state == ServingState::Waiting)
        std::printf("  format   none yet: the client that connects chooses it\n");
    else
        std::printf("  format   none: the run is over\n");
    if (audio.served)
        std::printf(
            "  audio    %d Hz, %d channel%s, %d samples of 16-bit PCM (vesk read --audio)\n",
            audio.sound.sample_rate, audio.sound.channels, audio.sound.channels == 1 ? "" : "s",
            audio.sound.sample_count);
    else
        std::printf("  audio    no audio\n");
    std::printf("  section  %llu bytes in %d slots\n",
                static_cast<unsigned long long>(peek.mapped_size), h.slot_count);
}

}  // namespace

int run_info(int argc, char** argv) {
    InfoOptions options;
    std::string message;
    const ParseResult parsed = parse_info_options(argc, argv, options, message);
    if (parsed != ParseResult::Run)
        return end_before_running(parsed, "info", message, print_info_usage);
    // A header still being prepared is waited for as a client waits for it.
    const SectionPeek peek = peek_section(options.input.c_str(), HEADER_ARRIVAL_WAIT_MS);
    if (peek.error != ClientOpenError::None) {
        ClientOpenFailure failure;
        failure.error = peek.error;
        // With --json the short object still goes to standard output so a script can read the
        // state; the text message still goes to standard error.
        if (options.json)
            std::printf("{\"path\": %s, \"state\": \"%s\"}\n", json_text(options.input).c_str(),
                        missing_word(peek.error));
        // Flushing first keeps the JSON line ahead of the error message when both streams go to
        // the same place.
        std::fflush(stdout);
        return command_error("info", open_failure_text(options.input, 0, failure));
    }
    // The sound is looked at only after the header peek succeeded.
    const InfoSound audio = look_at_sound(options.input);
    if (options.json)
        print_json(options.input, peek, audio);
    else
        print_text(options.input, peek, audio);
    // A failed flush, such as a full disk or a closed pipe, is reported as an error instead of
    // exiting 0.
    return std::fflush(stdout) == 0 ? 0 : command_error("info", "cannot write the output");
}
