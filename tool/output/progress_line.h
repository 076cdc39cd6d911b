// The "Frame: n/N (fps, time left)" line `vesk serve` and `vesk read` keep on
// standard error, rewritten in place at most twice a second, as vspipe shows
// it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Whether a command keeps the line. `setting` 1 (--progress) always, 0
// (--quiet) never, -1 only where it is seen and draws over no one: standard
// error is a terminal and the frames do not go into a pipe, whose reader (an
// encoder) usually keeps a status line of its own on the same terminal.
bool progress_wanted(int setting, bool error_is_terminal, bool output_into_pipe);

// The line's text without the leading '\r': "Frame: 30/300 (29.97 fps, 0:09
// left)"; the time left is left out until a rate is known, and once every
// frame is done.
std::string progress_text(long long done, long long total, double frames_per_second);

class ProgressLine {
  public:
    // A line that is not `shown` prints nothing at all.
    explicit ProgressLine(bool shown);
    // The rate is measured from here (and from the construction until then).
    void restart_clock();
    // Shows `done` of `total` unless the line was shown less than half a
    // second ago; `counted` frames since the clock started give the rate.
    void show(long long done, long long total, long long counted);
    // Shows the line once more whatever the time, and ends it.
    void finish(long long done, long long total, long long counted);
    // Ends the line if it was shown, without showing it again.
    void end();
    // Whether the line is on the screen (shown and not yet ended).
    bool on_screen() const { return on_screen_; }
    // show and finish with a text of the caller's own instead of the frame
    // count, for work that has no known end (a stream read to its end).
    void show_text(const std::string& text);
    void finish_text(const std::string& text);
    // Seconds since the clock started.
    double seconds() const;

  private:
    using Clock = std::chrono::steady_clock;
    void print(long long done, long long total, long long counted, Clock::time_point now);
    void print_text(const std::string& text, Clock::time_point now);

    bool shown_;
    bool on_screen_ = false;
    size_t printed_length_ = 0;  // of the text on screen
    Clock::time_point start_;
    Clock::time_point last_{};
};
