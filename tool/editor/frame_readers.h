// The stand-in editor's two ways of reading a served clip, both FrameReaders
// (tool/output/frame_reader.h): the tool's own client of the protocol, which
// lends frames where they lie in their slots, and a shipped client plug-in
// loaded as an editor loads it, which copies them out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tool/output/frame_reader.h"

// The tool's own client, asking for `format` (a code of the format table).
std::unique_ptr<FrameReader> make_protocol_reader(int32_t format);
// The shipped client plug-in of `format` (its row names the plug-in), loaded
// from `plugin_directory` (empty: beside the tool).
std::unique_ptr<FrameReader> make_plugin_reader(const std::string& plugin_directory,
                                                int32_t format);
