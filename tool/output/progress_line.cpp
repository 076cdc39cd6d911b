/*
 * Decides whether the frame progress line is shown, formats its text, and keeps the line on
 * standard error through ProgressLine. show and show_text print at most once every half second,
 * while finish and finish_text print once more and then end the line with a newline. Each print
 * goes back to the start of the line with '\r', and blanks out a longer earlier text, whose length
 * is kept in printed_length_.
 */
#include "progress_line.h"

#include <cmath>
#include <cstdio>

bool progress_wanted(int setting, bool error_is_terminal, bool output_into_pipe) {
    if (setting >= 0) return setting == 1;
    return error_is_terminal && !output_into_pipe;
}

std::string progress_text(long long done, long long total, double frames_per_second) {
    char text[128];
    int length = std::snprintf(text, sizeof text, "Frame: %lld/%lld (%.2f fps", done, total,
                               frames_per_second);
    // The time left is added only with a positive rate and frames still to do. For example, 30 of
    // 300 at 29.97 fps gives ceil(270 / 29.97) = 10 seconds, written ", 0:10 left"; from 3600
    // seconds on, hours are added.
    if (frames_per_second > 0 && done < total && length > 0) {
        const double seconds = std::ceil(static_cast<double>(total - done) / frames_per_second);
        // Capped so that a tiny rate cannot overflow the conversion to long long.
        const long long whole = seconds < 1e9 ? static_cast<long long>(seconds) : 999999999;
        const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
        const size_t room = sizeof text - static_cast<size_t>(length);
        length += hours > 0
                      ? std::snprintf(text + length, room, ", %lld:%02lld:%02lld left", hours,
                                      minutes, rest)
                      : std::snprintf(text + length, room, ", %lld:%02lld left", minutes, rest);
    }
    return std::string(text) + ")";
}

ProgressLine::ProgressLine(bool shown) : shown_(shown), start_(Clock::now()) {}

void ProgressLine::restart_clock() {
    start_ = Clock::now();
}

void ProgressLine::show(long long done, long long total, long long counted) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // The first print always goes out, since nothing is on screen yet.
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
    // Reset so the next line does not blank over the ended one.
    printed_length_ = 0;
}

void ProgressLine::show_text(const std::string& text) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (on_screen_ && now - last_ < std::chrono::milliseconds(500)) return;
    print_text(text, now);
}

void ProgressLine::finish_text(const std::string& text) {
    if (!shown_) return;
    print_text(text, Clock::now());
    end();
}

double ProgressLine::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressLine::print(long long done, long long total, long long counted,
                         Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // With no elapsed time the rate is 0, which leaves the time left out.
    const double fps = seconds > 0 ? static_cast<double>(counted) / seconds : 0.0;
    print_text(progress_text(done, total, fps), now);
}

void ProgressLine::print_text(const std::string& text, Clock::time_point now) {
    last_ = now;
    on_screen_ = true;
    // A shorter line is written over blanks, so nothing of the longer one
    // before it stays behind.
    if (text.size() < printed_length_)
        std::fprintf(stderr, "\r%*s", static_cast<int>(printed_length_), "");
    printed_length_ = text.size();
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
}
