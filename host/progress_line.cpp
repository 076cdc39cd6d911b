/*
 * Keeps one progress line on standard error, rewritten in place with a carriage return. show
 * prints at most every 500 ms. finish prints unconditionally and ends the line with a newline. The
 * rate is the counted frames over the seconds since construction or the last restart_clock.
 */
#include "progress_line.h"

#include <cstdio>

ProgressLine::ProgressLine(bool shown) : shown_(shown), start_(Clock::now()) {}

void ProgressLine::restart_clock() {
    start_ = Clock::now();
}

void ProgressLine::show(long long done, long long total, long long counted) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // The first show always prints, since on_screen_ starts false.
    if (on_screen_ && now - last_ < std::chrono::milliseconds(500)) return;
    print(done, total, counted, now);
}

void ProgressLine::finish(long long done, long long total, long long counted) {
    if (!shown_) return;
    print(done, total, counted, Clock::now());
    end();
}

void ProgressLine::end() {
    if (!on_screen_) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    on_screen_ = false;
}

void ProgressLine::print(long long done, long long total, long long counted,
                         Clock::time_point now) {
    last_ = now;
    on_screen_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Example: 120 counted frames over 4 s gives 30.00 fps; zero elapsed seconds gives 0.
    const double fps = seconds > 0 ? static_cast<double>(counted) / seconds : 0.0;
    std::fprintf(stderr, "\rFrame: %lld/%lld (%.2f fps)", done, total, fps);
    std::fflush(stderr);
}
