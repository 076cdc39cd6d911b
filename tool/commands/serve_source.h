// Where `vesk serve` takes its clip from, chosen by the options.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tool/audio/clip_audio.h"
#include "tool/input/frame_source.h"
#include "serve_options.h"

// The clip the options name; null with one line in `error` when it cannot be
// opened. A stream that cannot seek is read by a thread of its own and may
// still be Opening: `notice` is called on that thread at each change (see
// y4m_source.h).
std::unique_ptr<FrameSource> open_frame_source(const ServeOptions& options, std::string& error,
                                               std::function<void()> notice);

// The sound --audio names, fitted to `source`'s clip (whose frame count must
// be known); null when none is asked for, or with one line in `error` when
// it cannot be opened or is refused.
std::unique_ptr<ClipAudio> open_clip_audio(const ServeOptions& options, const FrameSource& source,
                                           std::string& error);
