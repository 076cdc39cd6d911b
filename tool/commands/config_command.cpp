// `vesk config`: the output plug-in's configuration dialog, the way an editor
// shows it. The stored block is handed to the plug-in, the dialog runs (as a
// terminal form, or driven by options that change fields and press OK), and
// what the plug-in then holds is stored. Every change goes through the
// dialog's own rules; `--show` prints the stored settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "common/host_interface.h"
#include "common/section_layout.h"
#include "tool/platform/config_changes.h"
#include "tool/platform/host_platform.h"
#include "tool/editor/plugin_loader.h"
#include "plugin_settings.h"
#include "settings/server_settings.h"
#include "tool/editor/settings_store.h"
#include "tool/platform/tool_messages.h"

namespace {

// File name that PluginModule::load looks for in the plugin directory (empty unless --plugins is
// given).
constexpr char PLUGIN_FILE[] = "vesk_srv.auo";

// changes holds optional fields, each set only when its option appears; show prints the settings
// after any changes have gone through the dialog.
struct ConfigOptions {
    bool show = false;
    std::string plugin_dir;
    ConfigChanges changes;
};

int fail(const std::string& message) {
    return command_error("config", message);
}

void print_usage(FILE* out) {
    std::fprintf(out,
                 "usage: vesk config [options]\n"
                 "\n"
                 "Without options, shows the server's configuration dialog as a form in the\n"
                 "terminal; changes are stored when you choose OK. With options, enters them\n"
                 "into the dialog and presses OK, so the dialog's rules apply (a buffer count\n"
                 "outside %d to %d is not taken; the command cannot run without a command line).\n"
                 "\n"
                 "options:\n"
                 "  --show               print the stored settings (after any changes below)\n"
                 "  --buffers N          frame buffers, in YC48-sized frames (%d to %d)\n"
                 "  --mmx on|off         allow the MMX converters\n"
                 "  --sse2 on|off        allow the SSE2 converters\n"
                 "  --run on|off         start the command when the server waits for a client\n"
                 "  --workdir DIR        the command's working directory (%%W)\n"
                 "  --command TEMPLATE   the command line, with %%F %%P %%R %%f %%r %%W %%%%\n"
                 "  --plugins DIR        load vesk_srv.auo from DIR\n"
                 "  --help, -h           this text\n"
                 "\n"
                 "The settings live in $VESK_CONFIG_DIR, else $XDG_CONFIG_HOME/vesk, else\n"
                 "~/.config/vesk.\n",
                 MIN_BUFFER_COUNT, MAX_BUFFER_COUNT, MIN_BUFFER_COUNT, MAX_BUFFER_COUNT);
}

// Accepts exactly "on" or "off", case-sensitive; any other text leaves target untouched and
// returns false.
bool parse_switch(const std::string& value, std::optional<bool>& target) {
    if (value == "on") {
        target = true;
    } else if (value == "off") {
        target = false;
    } else {
        return false;
    }
    return true;
}

ParseResult parse_options(int argc, char** argv, ConfigOptions& options, std::string& error) {
    ArgumentWalker walker(argc, argv);
    bool help = false;
    while (!walker.done()) {
        const std::string name = walker.next();
        if (!walker.is_option()) {
            error = "unexpected argument " + name;
            return ParseResult::Error;
        }
        // Help does not stop the loop, so a later bad option still ends in Error even when --help
        // is present.
        if (name == "--help" || name == "-h") {
            if (!walker.take_flag(help, error)) return ParseResult::Error;
            continue;
        }
        if (name == "--show") {
            if (!walker.take_flag(options.show, error)) return ParseResult::Error;
            continue;
        }
        // Every other option needs a value, taken inline or from the next argument; an unknown
        // "--foo bar" thus consumes "bar" before it is rejected.
        const char* text = walker.take_value(error);
        if (text == nullptr) return ParseResult::Error;
        const std::string value = text;
        ConfigChanges& c = options.changes;
        bool valid = true;
        // A repeated option overwrites the earlier value, so the last one wins.
        if (name == "--buffers")
            c.buffers = value;
        else if (name == "--workdir")
            c.workdir = value;
        else if (name == "--command")
            c.command = value;
        else if (name == "--plugins")
            options.plugin_dir = value;
        else if (name == "--mmx")
            valid = parse_switch(value, c.mmx);
        else if (name == "--sse2")
            valid = parse_switch(value, c.sse2);
        else if (name == "--run")
            valid = parse_switch(value, c.run);
        else {
            error = "unknown option " + name + " (try vesk config --help)";
            return ParseResult::Error;
        }
        if (!valid) {
            error = name + " takes on or off, not " + value;
            return ParseResult::Error;
        }
    }
    return help ? ParseResult::Help : ParseResult::Run;
}

// Counts the error-icon message boxes the plug-in raises during the dialog; any such box makes
// run_config return 1 after options were applied.
int g_error_boxes = 0;

void report_message_box(const char* caption, const char* text, UINT type) {
    // The type mixes icon and button flags, so all bits of MB_ICONERROR are tested rather than
    // testing for equality.
    if ((type & MB_ICONERROR) == MB_ICONERROR) ++g_error_boxes;
    say("config", message_box_line(caption, text));
}

ServerSettings current_settings(OUTPUT_PLUGIN_TABLE* table) {
    ServerSettings settings;
    // Copies the plug-in's current block, SETTINGS_BLOCK_SIZE bytes, into a fresh ServerSettings.
    table->func_config_get(&settings, SETTINGS_BLOCK_SIZE);
    return settings;
}

void print_settings(const ServerSettings& s) {
    std::printf("buffers   %d\n", s.buffer_count);
    std::printf("mmx       %s\n", s.use_mmx != 0 ? "on" : "off");
    std::printf("sse2      %s\n", s.use_sse2 != 0 ? "on" : "off");
    std::printf("run       %s\n", s.run_command != 0 ? "on" : "off");
    std::printf("workdir   %s\n", s.work_dir);
    std::printf("command   %s\n", s.command_line);
    std::printf("file      %s\n", settings_file_path().c_str());
}

// Hands the stored block to the plug-in; false (with `error`) only when the
// plug-in's block is not the 1800 bytes the store keeps.
bool load_into_plugin(OUTPUT_PLUGIN_TABLE* table, std::string& error) {
    // A null buffer with size 0 asks the plug-in for its block size; any value other than
    // SETTINGS_BLOCK_SIZE stops the command before stored bytes are handed over.
    if (table->func_config_get(nullptr, 0) != SETTINGS_BLOCK_SIZE) {
        error = "the plug-in's settings block is not 1800 bytes";
        return false;
    }
    hand_stored_settings(table, "config");
    return true;
}

// Whether `typed` is the decimal number `value` ("007" is 7).
bool same_number(const std::string& typed, int32_t value) {
    // The empty check matters because strtoll on "" returns 0 with end at the terminator, which
    // would otherwise match a value of 0.
    char* end = nullptr;
    const long long number = std::strtoll(typed.c_str(), &end, 10);
    return !typed.empty() && *end == '\0' && number == value;
}

// Says which asked-for values the dialog did not take; the count of them.
int report_untaken(const ConfigChanges& asked, const ServerSettings& s) {
    int untaken = 0;
    auto note = [&untaken](const std::string& text) {
        say("config", text);
        ++untaken;
    };
    // Each check compares what was asked with what the plug-in holds after OK; for example,
    // --buffers 007 against buffer_count 7 counts as taken.
    if (asked.buffers && !same_number(*asked.buffers, s.buffer_count))
        note("the dialog kept " + std::to_string(s.buffer_count) +
             " buffers: it takes a number from " + std::to_string(MIN_BUFFER_COUNT) + " to " +
             std::to_string(MAX_BUFFER_COUNT));
    if (asked.mmx && (s.use_mmx != 0) != *asked.mmx) note("mmx was not changed");
    if (asked.sse2 && (s.use_sse2 != 0) != *asked.sse2) note("sse2 was not changed");
    if (asked.run && (s.run_command != 0) != *asked.run)
        note("run stays off: there is no command line");
    // work_dir and command_line are compared as C strings; a value the dialog shortened is
    // reported with its new byte length.
    if (asked.workdir && *asked.workdir != s.work_dir)
        note("the working directory was cut to " + std::to_string(std::strlen(s.work_dir)) +
             " bytes");
    if (asked.command && *asked.command != s.command_line)
        note("the command line was cut to " + std::to_string(std::strlen(s.command_line)) +
             " bytes");
    return untaken;
}

// Runs the dialog; the button that ended it, or -1 when this platform cannot
// play it by script.
int run_dialog(OUTPUT_PLUGIN_TABLE* table, HINSTANCE plugin, const ConfigOptions& options) {
    // Registers the up-down control class before the dialog is created.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);
    return run_configuration_dialog(table, plugin, options.changes, report_message_box);
}

}  // namespace

// Order: parse options, load the plug-in and its table, check the block size and hand over the
// stored settings, snapshot, run the dialog, store if the bytes changed, report, then show.
int run_config(int argc, char** argv) {
    ConfigOptions options;
    std::string error;
    const ParseResult parsed = parse_options(argc, argv, options, error);
    if (parsed != ParseResult::Run) return end_before_running(parsed, "config", error, print_usage);
    PluginModule module;
    if (!module.load(options.plugin_dir, PLUGIN_FILE, error)) return fail(error);
    auto get_table =
        reinterpret_cast<GetOutputPluginTableFunction>(module.symbol("GetOutputPluginTable"));
    OUTPUT_PLUGIN_TABLE* table = get_table != nullptr ? get_table() : nullptr;
    // The dialog needs func_config, and reading and writing the block needs func_config_get and
    // func_config_set; without all three the command stops here.
    if (table == nullptr || table->func_config == nullptr || table->func_config_get == nullptr ||
        table->func_config_set == nullptr)
        return fail(module.path() + " has no configuration");
    if (!load_into_plugin(table, error)) return fail(error);

    const ServerSettings before = current_settings(table);
    int code = 0;
    // The dialog runs unless --show is the only option: a bare `config` shows the form, and
    // options drive it.
    if (options.changes.any() || !options.show) {
        // A negative value means the dialog cannot be driven on this platform, so the command
        // fails without storing anything.
        const int pressed = run_dialog(table, module.handle(), options);
        if (pressed < 0)
            return fail(
                "settings cannot be changed from the command line here: run vesk config "
                "without options and change them in the dialog");
        const ServerSettings after = current_settings(table);
        // The block is stored only when its bytes differ from the snapshot taken before the
        // dialog.
        if (std::memcmp(&before, &after, sizeof before) != 0 &&
            !save_settings_block(reinterpret_cast<const uint8_t*>(&after), sizeof after, error))
            return fail(error);
        if (pressed != IDOK) {
            say("config", "cancelled; nothing stored");
        } else if (options.changes.any()) {
            // Exit code 1 when any asked value was not taken or the plug-in showed an error box.
            if (report_untaken(options.changes, after) > 0 || g_error_boxes > 0) code = 1;
        } else if (std::memcmp(&before, &after, sizeof before) != 0) {
            say("config", "stored in " + settings_file_path());
        } else {
            say("config", "nothing changed");
        }
    }
    // Reads the plug-in's block again, so the printed values include what the dialog just
    // accepted.
    if (options.show) print_settings(current_settings(table));
    return code;
}
