// Where `vesk serve` takes its clip from, chosen by the options.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tool/input/frame_source.h"
#include "serve_options.h"

// The clip the options name; null with one line in `error` when it cannot be
// opened. A stream that cannot seek is read by a thread of its own and may
// still be Opening: `notice` is called on that thread at each change (see
// y4m_source.h).
std::unique_ptr<FrameSource> open_frame_source(const ServeOptions& options, std::string& error,
                                               std::function<void()> notice);
