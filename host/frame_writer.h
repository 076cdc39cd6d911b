// The second stage of `vesk read`: while the client copies the next frame out
// of its slot on the calling thread, a thread of this writer maps the frame
// before it to YUV4MPEG2 (or leaves it raw) and writes it. Two frame buffers
// take turns; the writer keeps the order in which frames are handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "y4m_writer.h"

class FrameWriter {
  public:
    // `y4m` null: frames are written raw. Both outlive the writer.
    FrameWriter(FILE* out, const Y4mWriter* y4m, size_t frame_bytes);
    // Waits for the frames handed over, then ends the thread.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // A buffer to read the next frame into, once the writer has let go of
    // it; null once a write has failed.
    uint8_t* next_buffer();
    // Hands the buffer of the last next_buffer() to the writer.
    void submit();
    // Waits until every frame handed over is written; false if a write failed.
    bool finish();

  private:
    void run();

    FILE* out_;
    const Y4mWriter* y4m_;
    std::vector<uint8_t> buffers_[2];
    std::vector<uint8_t> converted_;
    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t submitted_ = 0;  // frames handed over
    uint64_t written_ = 0;    // frames the writer is done with
    bool failed_ = false;
    bool closing_ = false;
    std::thread thread_;
};
