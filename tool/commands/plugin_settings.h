// The output plug-in's settings as `vesk serve` handles them: the stored
// block is handed over before the export, the options override it for that
// export only, and the stored block is put back afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host_interface.h"
#include "serve_options.h"

// Hands the stored settings block to the plug-in of `table`, as an editor
// does before it uses the plug-in; a file that cannot be used is a warning on
// standard error ("vesk <command>: warning: ...") and leaves the plug-in its
// defaults. The plug-in's block must be the store's 1800 bytes. True when the
// plug-in took a stored file.
bool hand_stored_settings(OUTPUT_PLUGIN_TABLE* table, const char* command);

class PluginSettings {
  public:
    explicit PluginSettings(OUTPUT_PLUGIN_TABLE* table) : table_(table) {}

    // Hands the stored block (or, when there is none, the plug-in's defaults)
    // to the plug-in, then the options' overrides. Warnings go to stderr.
    // False with one line in `error` when the plug-in's block is not 1800 bytes.
    bool apply(const ServeOptions& options, std::string& error);
    // Gives the plug-in its stored block back and, when a valid file was read,
    // keeps the file equal to what the plug-in holds.
    void restore();
    // Whether the plug-in will start a command whose template hands over the
    // output path (%F, %P, %R, %f or %r), as it reads its settings now.
    bool command_takes_output_path() const;
    // The buffer count the plug-in will use for this export, as it reads its
    // settings (1 when it has no settings block).
    int32_t buffer_count() const;
    // The instruction sets the plug-in's MMX and SSE2 switches allow for this
    // export, as it reads its settings (all when it has no settings block).
    uint32_t cpu_mask() const;

  private:
    OUTPUT_PLUGIN_TABLE* table_;
    std::vector<uint8_t> stored_;  // the block as the plug-in held it before the overrides
    bool file_loaded_ = false;
    bool applied_ = false;
};
