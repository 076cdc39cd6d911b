// The two yardsticks for moving whole frames between processes: a pipe with a
// 1 MiB buffer, and a bare shared-memory ring (copy in, copy out, futex wake),
// which is the bound for any two-copy transport. A producer process is forked
// for each and writes `frames` frames of `frame_bytes` from one source frame.
// The ring has as many slots of as many bytes as the serving run it stands
// beside, in fresh memory, so its first lap pays the same first touches; or,
// touched before the clock, in memory already there, as the serving run's
// section is once its server has prepared it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class PipeChannel {
  public:
    PipeChannel(size_t frame_bytes, int frames);
    ~PipeChannel();
    bool ok() const { return producer_ > 0; }
    // Reads one whole frame; false at the end or on error.
    bool receive(uint8_t* buffer);

  private:
    size_t frame_bytes_;
    int read_end_ = -1;
    pid_t producer_ = -1;
};

class RingChannel {
  public:
    // With `touched`, every page of the slots is written before the producer
    // starts, so neither side's timed laps pay a fresh page's first touch.
    RingChannel(size_t frame_bytes, int frames, uint32_t slot_count, size_t slot_bytes,
                bool touched = false);
    ~RingChannel();
    bool ok() const { return producer_ > 0; }
    // Copies the next frame out of the ring and frees its slot.
    bool receive(uint8_t* buffer);

  private:
    struct Control;
    size_t frame_bytes_;
    uint32_t slot_count_;
    size_t slot_bytes_;
    size_t mapped_ = 0;
    Control* control_ = nullptr;
    uint8_t* slots_ = nullptr;
    pid_t producer_ = -1;
};
