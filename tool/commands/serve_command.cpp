// `vesk serve`: the editor's side of a serving run. Loads the output plug-in,
// hands it its settings, exports a clip through func_output and answers the
// plug-in's callbacks until the run ends.
#include <cstdio>
#include <memory>
#include <string>

#include "common/section_layout.h"

#include "tool/platform/abort_signal.h"
#include "tool/editor/host_callbacks.h"
#include "tool/platform/host_platform.h"
#include "tool/editor/output_path.h"
#include "tool/editor/plugin_loader.h"
#include "commands.h"
#include "cpu_capabilities.h"
#include "plugin_settings.h"
#include "tool/editor/section_fit.h"
#include "tool/editor/serving_names.h"
#include "serve_options.h"
#include "serve_source.h"
#include "tool/output/progress_line.h"
#include "tool/platform/tool_messages.h"

namespace {

constexpr char PLUGIN_FILE[] = "vesk_srv.auo";
// As `vesk read` and shells report a run ended by the user's interrupt.
constexpr int EXIT_ABORTED = 130;

int fail(const std::string& message, int code = 1) {
    return command_error("serve", message, code);
}

// A name another user holds is the one reason worth a line of its own: the
// platform says which path and whose.
std::string refusal_or(const std::string& otherwise) {
    const std::string refusal = last_name_refusal();
    return refusal.empty() ? otherwise : refusal;
}

// The plug-in shows nothing when the system refuses it a section, its
// storage or an event: the platform's note of the failure gives the reason.
std::string with_cause(const std::string& what, const std::string& cause) {
    return cause.empty() ? what : what + ": " + cause;
}

// The plug-in's message boxes become one line each on stderr; an error box
// means the export was not served as asked, and the exit code says so.
int g_error_boxes = 0;

void report_message_box(const char* caption, const char* text, UINT type) {
    if ((type & MB_ICONERROR) == MB_ICONERROR) ++g_error_boxes;
    say("serve", message_box_line(caption, text));
}

OUTPUT_PLUGIN_TABLE* find_table(const PluginModule& module, std::string& error) {
    auto get_table =
        reinterpret_cast<GetOutputPluginTableFunction>(module.symbol("GetOutputPluginTable"));
    if (get_table == nullptr) {
        error = module.path() + " does not export GetOutputPluginTable";
        return nullptr;
    }
    OUTPUT_PLUGIN_TABLE* table = get_table();
    if (table == nullptr || table->func_output == nullptr) {
        error = module.path() + " gives no output function";
        return nullptr;
    }
    return table;
}

std::string frames_delivered(long long taken) {
    return std::to_string(taken) + (taken == 1 ? " frame" : " frames") + " delivered";
}

int aborted(const ServeOptions& options, long long taken) {
    if (!options.quiet) say("serve", "aborted, " + frames_delivered(taken));
    return EXIT_ABORTED;
}

// Runs the export; the exit code of the command.
int export_clip(OUTPUT_PLUGIN_TABLE* table, FrameSource* source, ClipAudio* audio,
                const ServeOptions& options, const std::string& savefile) {
    // Said whatever --quiet asks: the user should know where the run's
    // windows are when another user holds their usual place.
    const std::string folder = endpoint_folder_note();
    if (!folder.empty()) say("serve", folder);
    if (!answer_message_boxes(report_message_box))
        return fail("cannot answer the plug-in's message boxes");
    HostExport host_export;
    host_export.source = source;
    host_export.audio = audio;
    // The progress line rewrites itself with '\r': only for a terminal.
    host_export.show_progress =
        progress_wanted(options.progress, standard_error_is_terminal(), false);
    // Said once the plug-in waits for a client, so a refused export never
    // claims to be served.
    if (!options.quiet) {
        host_export.on_serving = [&] {
            say_cpu_capabilities("serve");
            std::string sound;
            if (audio != nullptr)
                sound = ", sound " + std::to_string(audio->rate()) + " Hz " +
                        count_of(audio->channels(), "channel", "channels");
            std::fprintf(stderr, "vesk serve: serving %s (%dx%d, %s at %d/%d%s); Ctrl+C ends it\n",
                         savefile.c_str(), source->width(), source->height(),
                         count_of(source->frame_count(), "frame", "frames").c_str(), source->rate(),
                         source->scale(), sound.c_str());
        };
    }
    OUTPUT_INFO record;
    begin_host_export(&host_export, &record, savefile);
    forget_failure_cause();
    table->func_output(&record);
    const std::string cause = last_failure_cause();
    end_host_export();
    stop_answering_message_boxes();

    const long long taken = host_export.taken;
    // The user's interrupt ends the run however far it got: a frame the
    // input had not given yet was given up for it, not failed.
    if (abort_requested()) return aborted(options, taken);
    const std::string cut = section_cut_note();
    if (!cut.empty()) return fail("the serving run of " + savefile + " ended: " + cut);
    if (g_error_boxes > 0) return 1;
    // The input failed a frame (its line is out already): the clip was not
    // served whole.
    if (!source->last_error().empty()) return 1;
    // So did a fetch of its sound.
    if (host_export.audio_failed) return 1;
    // The plug-in asks for the abort state as soon as it waits for a client;
    // never asking means it refused the export.
    if (!host_export.waited)
        return fail(refusal_or(with_cause("the plug-in did not serve " + savefile, cause)));
    if (!options.quiet) say("serve", "ended, " + frames_delivered(taken));
    return 0;
}

// The export once per pass, each a serving run of its own; it stops at the
// first pass that did not end with its client's close. A launched command
// (--exec) runs once per pass, at that pass's wait, and learns which pass it
// serves from VESK_PASS and VESK_PASSES.
int export_passes(OUTPUT_PLUGIN_TABLE* table, FrameSource* source, ClipAudio* audio,
                  const ServeOptions& options, const std::string& savefile) {
    int code = 0;
    for (int pass = 1; pass <= options.passes && code == 0; ++pass) {
        if (options.passes > 1) {
            set_environment_variable("VESK_PASS", std::to_string(pass));
            set_environment_variable("VESK_PASSES", std::to_string(options.passes));
        }
        if (pass > 1) {
            // The last pass's client may still hold the names for a moment
            // after its close; held longer, the next run could not be made.
            if (!wait_for_free_serving_names(savefile, static_cast<int>(CLIENT_TIMEOUT_MS)))
                return fail("pass " + std::to_string(pass) + " cannot be served: the last " +
                            "pass's client still holds the names of " + savefile);
            std::string error;
            if (!output_path_usable(savefile, options.force, error)) return fail(error);
            if (!options.quiet)
                say("serve",
                    "pass " + std::to_string(pass) + " of " + std::to_string(options.passes));
        }
        code = export_clip(table, source, audio, options, savefile);
    }
    return code;
}

// How often the spooling line looks again when no news woke it: the line
// shows at most twice a second, so a stream that stalls right after a burst
// still shows the burst within this.
constexpr DWORD SPOOLING_LOOK_MS = 500;

// "Spooling: 120 frames (746.5 MB)": what a stream read to its end before it
// is served has put into its temporary file so far.
std::string spooling_text(const FrameSource::Kept& kept) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(kept.bytes) / 1e6);
    return "Spooling: " + count_of(kept.frames, "frame", "frames") + " (" + size + ")";
}

// Waits until the clip is known: a stream's header (or, without --frames,
// its whole stream) comes on a thread of its own, and every arrival and the
// user's interrupt post a message that wakes this thread. Open, Failed, or
// Opening when the user interrupted first. `spooling` shows how much of a
// stream has been kept meanwhile, and ends on what was kept at the end, once
// it is on the screen: a source that was known at once has nothing to show.
FrameSource::State wait_until_known(const FrameSource& source, ProgressLine& spooling) {
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        input_news_taken();
        const FrameSource::State state =
            abort_requested() ? FrameSource::State::Opening : source.state();
        if (abort_requested() || state != FrameSource::State::Opening) {
            if (spooling.on_screen()) spooling.finish_text(spooling_text(source.kept()));
            return state;
        }
        spooling.show_text(spooling_text(source.kept()));
        MsgWaitForMultipleObjects(0, nullptr, FALSE, SPOOLING_LOOK_MS, QS_ALLINPUT);
    }
}

// Everything after the options, with the interrupt handled throughout.
int serve(const ServeOptions& options, const std::string& savefile) {
    std::string error;
    std::unique_ptr<FrameSource> source = open_frame_source(options, error, wake_for_input_news);
    if (source == nullptr) return fail(error);
    // Only a stream read to its end before it is served (no --frames) keeps
    // the user waiting for its frames before the serve starts.
    ProgressLine spooling(!options.input.empty() && !options.has_frames &&
                          progress_wanted(options.progress, standard_error_is_terminal(), false));
    switch (wait_until_known(*source, spooling)) {
        case FrameSource::State::Opening:
            return aborted(options, 0);
        case FrameSource::State::Failed:
            return fail(source->last_error());
        case FrameSource::State::Open:
            break;
    }

    // The clip's length is known now, and with it the sound's.
    std::unique_ptr<ClipAudio> audio = open_clip_audio(options, *source, error);
    if (audio == nullptr && !error.empty()) return fail(error);

    PluginModule module;
    if (!module.load(options.plugin_dir, PLUGIN_FILE, error)) return fail(error);
    OUTPUT_PLUGIN_TABLE* table = find_table(module, error);
    if (table == nullptr) return fail(error);

    PluginSettings settings(table);
    if (!settings.apply(options, error)) return fail(error);
    // The tool's own kernels follow the plug-in's switches for this export.
    take_cpu_capabilities("serve", settings.cpu_mask());
    std::string refusal =
        section_refusal(savefile, source->width(), source->height(), settings.buffer_count());
    // The plug-in would refuse it too, in its own words, with the export
    // already under way.
    if (refusal.empty() && savefile.find('"') != std::string::npos &&
        settings.command_takes_output_path())
        refusal = savefile +
                  " holds a double quote (\"), which cannot be handed to the command: it "
                  "would end the quoted path early; choose a name without one";
    if (!refusal.empty()) {
        settings.restore();
        return fail(refusal);
    }
    const int code = export_passes(table, source.get(), audio.get(), options, savefile);
    settings.restore();
    return code;
}

}  // namespace

int run_serve(int argc, char** argv) {
    ServeOptions options;
    std::string error;
    const ParseResult parsed = parse_serve_options(argc, argv, options, error);
    if (parsed != ParseResult::Run)
        return end_before_running(parsed, "serve", error, print_serve_usage);
    const std::string savefile = absolute_path(options.output_path);
    if (!output_path_usable(savefile, options.force, error)) return fail(error);
    // From here on the user's interrupt is the abort, at every stage, and a
    // later one changes nothing: this thread never waits without answering
    // it, so the teardown always runs.
    if (!install_abort_signals(true)) return fail(refusal_or("cannot set up the Ctrl+C handling"));
    const int code = serve(options, savefile);
    remove_abort_signals();
    return code;
}
