#include "serving_run_wait.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "client/section_peek.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that a run is taken within a frame's time of its appearing
// and Ctrl+C is felt at once; long enough to cost nothing while waiting.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(50);

// Nothing to connect to yet, but something may come under the name.
bool not_yet(const SectionPeek& peek) {
    return peek.error == ClientOpenError::NoServingRun ||
           (peek.error == ClientOpenError::None && peek.state != ServingState::Waiting);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

ServedOpen open_when_served(const std::string& path,
                            const std::function<std::unique_ptr<FrameReader>()>& make_reader,
                            const ServedOpenOptions& options, const std::atomic<bool>& interrupted,
                            std::unique_ptr<FrameReader>& reader, std::string& error) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(options.wait_seconds));
    bool waiting = false;
    for (;;) {
        // Until the run waits for a client, or the time is up.
        while (options.wait_seconds > 0 && not_yet(peek_section(path.c_str(), 0))) {
            if (interrupted) return ServedOpen::Interrupted;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) break;
            if (!waiting && options.on_waiting) options.on_waiting();
            waiting = true;
            const auto left = deadline - now;
            std::this_thread::sleep_for(left < LOOK_INTERVAL ? left : LOOK_INTERVAL);
        }
        if (interrupted) return ServedOpen::Interrupted;
        reader = make_reader();
        if (reader->open(path, error)) return ServedOpen::Opened;
        reader.reset();
        // Interrupted while connecting: the caller tells that from the wait.
        if (interrupted) return ServedOpen::Failed;
        // Taken by another reader or ended between the look and the open:
        // looked for again while the time lasts.
        const bool time_left = options.wait_seconds > 0 && Clock::now() < deadline;
        if (!time_left || !not_yet(peek_section(path.c_str(), 0))) {
            if (waiting) error += " (after waiting " + seconds_text(options.wait_seconds) + " s)";
            return ServedOpen::Failed;
        }
    }
}
