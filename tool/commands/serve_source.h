// Where `vesk serve` takes its clip from, chosen by the options.
#pragma once

#include <memory>
#include <string>

#include "tool/input/frame_source.h"
#include "serve_options.h"

// The clip the options name; null with one line in `error` when it cannot be opened.
std::unique_ptr<FrameSource> open_frame_source(const ServeOptions& options, std::string& error);
