// Which sample frames go with which video frames. Frame f begins at f x
// scale / rate seconds (the clip's frame rate is rate / scale), so its
// first sample frame is
//
//   first_sample(f) = floor(f x sample_rate x scale / rate)
//
// exactly, in integers. The frames A to B (both included) take the sample
// frames first_sample(A) up to, not including, first_sample(B + 1), both
// bounded by the sound's length: consecutive ranges meet without a gap or
// an overlap, and the whole clip takes exactly the samples its frames span.
#pragma once

#include <cstdint>

struct SampleRange {
    int64_t first = 0;  // the first sample frame
    int64_t end = 0;    // one past the last
    int64_t count() const { return end - first; }
};

// first_sample(frame), at most `sample_count`. `rate` and `scale` must be
// positive, `sample_rate` and `frame` not negative.
int64_t first_sample_of_frame(int64_t frame, int64_t rate, int64_t scale, int64_t sample_rate,
                              int64_t sample_count);

// The sample frames of frames `first_frame` to `last_frame`, both included.
SampleRange samples_of_frames(int64_t first_frame, int64_t last_frame, int64_t rate, int64_t scale,
                              int64_t sample_rate, int64_t sample_count);
