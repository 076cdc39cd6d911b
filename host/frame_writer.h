// The second stage of `vesk read`: while the client copies the next frame out
// of its slot on the calling thread, a thread of this writer maps the frame
// before it to YUV4MPEG2 (or leaves it raw) and writes it. Three frame buffers
// take turns, so that a writer late by a scheduling turn does not stop the
// client at once; the writer keeps the order in which frames are handed over.
// A mapping that computes costs more than the client's copy, so a second
// thread of the writer converts the lower half of each frame while the first
// converts the upper half; the frame is written once both halves are done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "y4m_writer.h"

// Starts a thread that runs `body`; throws std::system_error when the system
// has no thread to give. The writer starts its threads through one, so that a
// test can refuse a start.
using ThreadStarter = std::thread (*)(std::function<void()> body);
std::thread start_thread(std::function<void()> body);

class FrameWriter {
  public:
    // `y4m` null: frames are written raw. Both outlive the writer. When a
    // thread cannot be started, the ones already running are ended and joined
    // before the exception leaves the constructor.
    FrameWriter(FILE* out, const Y4mWriter* y4m, size_t frame_bytes,
                ThreadStarter start = start_thread);
    // Waits for the frames handed over, then ends the threads.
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
    // Ends the threads that were started and waits for them; the writer's
    // thread first, since it may wait for a lower half.
    void stop_threads();
    void run();
    // The second converting thread: the lower half of each frame it is given.
    void run_lower_half();
    // Converts `frame` into converted_, the lower half on the other thread.
    void convert(const uint8_t* frame);

    FILE* out_;
    const Y4mWriter* y4m_;
    static constexpr size_t BUFFERS = 3;
    size_t frame_bytes_;
    size_t converted_bytes_;
    std::unique_ptr<uint8_t[]> buffers_[BUFFERS];  // frame_bytes_ each
    std::unique_ptr<uint8_t[]> converted_;         // converted_bytes_

    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t submitted_ = 0;  // frames handed over
    uint64_t written_ = 0;    // frames the writer is done with
    bool failed_ = false;
    bool closing_ = false;
    // The lower half's hand-over: lower_posted_ counts the halves given,
    // lower_done_ those converted; lower_frame_ is the frame of the last one.
    std::mutex lower_lock_;
    std::condition_variable lower_changed_;
    const uint8_t* lower_frame_ = nullptr;
    uint64_t lower_posted_ = 0;
    uint64_t lower_done_ = 0;
    bool lower_closing_ = false;
    std::thread lower_thread_;
    std::thread thread_;
};
