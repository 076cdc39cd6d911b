// Maps frames to YUV4MPEG2 on two threads: the calling thread converts the
// upper half of each frame while a thread of this object converts the lower
// half, so that a mapping that computes keeps up with the client's copy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "thread_starter.h"
#include "y4m_writer.h"

class HalvedConversion {
  public:
    // Starts the lower half's thread; throws std::system_error when it
    // cannot. `y4m` outlives the conversion.
    explicit HalvedConversion(const Y4mWriter& y4m, ThreadStarter start = start_thread);
    // Ends the thread; no conversion may be running.
    ~HalvedConversion();
    HalvedConversion(const HalvedConversion&) = delete;
    HalvedConversion& operator=(const HalvedConversion&) = delete;

    // Converts `frame` into `out` (y4m.frame_size() bytes) and returns once
    // both halves are done. One caller at a time.
    void convert(const uint8_t* frame, uint8_t* out);

  private:
    void run_lower_half();

    const Y4mWriter& y4m_;
    // The lower half's hand-over: posted_ counts the halves given, done_
    // those converted; frame_ and out_ belong to the last one.
    std::mutex lock_;
    std::condition_variable changed_;
    const uint8_t* frame_ = nullptr;
    uint8_t* out_ = nullptr;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    bool closing_ = false;
    std::thread thread_;
};
