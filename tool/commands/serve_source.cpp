#include "serve_source.h"

#include <new>

#include "tool/platform/host_platform.h"
#include "tool/input/test_pattern.h"
#include "tool/input/y4m_source.h"

std::unique_ptr<FrameSource> open_frame_source(const ServeOptions& options, std::string& error,
                                               std::function<void()> notice) {
    if (options.input == "-") set_binary_mode(stdin);  // frames are bytes, not text
    if (!options.input.empty())
        return open_y4m_source(options.input, error, options.has_frames ? options.frames : -1,
                               std::move(notice));
    std::unique_ptr<FrameSource> source(new (std::nothrow) TestPattern(
        options.width, options.height, options.frames, options.rate, options.scale));
    if (source == nullptr) error = "out of memory for the test pattern";
    return source;
}
