// The "Frame: n/N (fps)" line `vesk serve` and `vesk read` keep on standard
// error, rewritten in place at most twice a second, as vspipe shows it.
#pragma once

#include <chrono>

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

  private:
    using Clock = std::chrono::steady_clock;
    void print(long long done, long long total, long long counted, Clock::time_point now);

    bool shown_;
    bool on_screen_ = false;
    Clock::time_point start_;
    Clock::time_point last_{};
};
