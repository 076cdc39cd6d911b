// The output room of the `vesk` tool: what `vesk read` makes of the frames a
// FrameReader (frame_reader.h) delivers. The YUV4MPEG2 writer maps them, the
// frame writer below runs the mapping and the writes on threads of their own,
// and frame_output.h and output_wait.h are the system calls of a write (one
// file per platform); the progress line is kept here too. A new output form
// goes beside y4m_writer.
//
// The later stages of `vesk read`: while the client reads the next frame, the
// writer maps the frames before it to YUV4MPEG2 and writes them, each stage on
// its own thread, so that reading, mapping and writing overlap and the
// slowest of them alone sets the pace. Three frame buffers take turns, so a
// stage late by a scheduling turn does not stop the client at once; frames
// come out in the order they were handed over.
//
// A frame is handed over raw, already mapped to YUV4MPEG2, or as the client
// delivered it for the writer to map (on two threads, each taking half the
// frame: a mapping that computes costs more than the copy).
//
// Asked to (lend_frames), the writer lends the frame's pages to a pipe
// instead of copying them where the system allows it and a frame is at least
// as large as the pipe (frame_output.h). Only for a pipe whose reader reads
// the bytes: one that moves them on with splice (pv does) leaves the pages
// referred to elsewhere, where later frames would show through. A lent buffer is used again only
// once the pipe's reader has taken all of its bytes: the writer counts the bytes it put into the
// pipe, asks the pipe how many still lie in it, and so knows which frames
// have left it. With a frame as large as the pipe, a frame has left once the
// next one is in, so that the check holds nobody up; smaller frames are
// copied, as several of them in the pipe would hold their buffers back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "halved_conversion.h"
#include "thread_starter.h"
#include "y4m_writer.h"

// What the writer puts out for each frame.
enum class WrittenAs {
    Raw,  // the handed-over bytes alone
    Y4m,  // a "FRAME\n" line, then the frame's YUV4MPEG2 bytes
};

class FrameWriter {
  public:
    // Each handed-over frame holds `buffer_bytes`. With `mapping` (and
    // WrittenAs::Y4m) the writer maps each frame to YUV4MPEG2 before writing
    // it; without it, frames are written as they are. `out` and `mapping`
    // outlive the writer. When a thread cannot be started, the ones already
    // running are ended and joined before the exception leaves the constructor.
    FrameWriter(FILE* out, size_t buffer_bytes, WrittenAs as, const Y4mWriter* mapping,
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
    // Lends the frames to the output pipe from now on, when it is one, the
    // system can and a frame is at least as large as the pipe; only before
    // the first frame. Whether it will.
    bool lend_frames();

  private:
    // A frame buffer from allocate_frame_memory, given back when destroyed.
    struct FrameMemory {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        FrameMemory() = default;
        FrameMemory(const FrameMemory&) = delete;
        FrameMemory& operator=(const FrameMemory&) = delete;
        ~FrameMemory();
        // Throws std::bad_alloc when the system has no memory for it.
        void allocate(size_t bytes);
    };

    // Ends the stage threads that were started and waits for them.
    void stop_threads();
    // The mapping stage: handed-over frames into mapped buffers.
    void run_mapping();
    // The writing stage: mapped frames, or handed-over ones without a mapping.
    void run_writing();
    // Frames whose written buffer may be written again: those written, or
    // when lending, those the pipe's reader has taken; under lock_.
    uint64_t free_written() const { return lending_ ? taken_ : written_; }
    // Frames whose handed-over buffer is free again; under lock_.
    uint64_t released() const { return conversion_ ? mapped_ : free_written(); }
    // Moves taken_ on by what the pipe's reader has taken; under lock_.
    void count_taken();
    // Waits on changed_ until `ready`; when lending, also looks at the pipe
    // now and then, since nothing signals that its reader took bytes.
    template <typename Ready>
    void wait_until(std::unique_lock<std::mutex>& hold, Ready ready);

    FILE* out_;
    static constexpr size_t BUFFERS = 3;
    static constexpr size_t MAPPED_BUFFERS = 2;
    size_t buffer_bytes_;
    WrittenAs as_;
    FrameMemory buffers_[BUFFERS];  // buffer_bytes_ each
    size_t mapped_bytes_ = 0;
    FrameMemory mapped_buffers_[MAPPED_BUFFERS];  // mapped_bytes_ each, with a mapping
    std::optional<HalvedConversion> conversion_;
    bool lending_ = false;  // frames are lent to the pipe, not copied into it
    // When lending: bytes put into the pipe, and where each written frame's
    // bytes end in that count (by frame number modulo BUFFERS).
    uint64_t handed_bytes_ = 0;
    uint64_t frame_end_[BUFFERS] = {};
    uint64_t taken_ = 0;  // frames the pipe's reader has taken whole, when lending

    std::mutex lock_;
    std::condition_variable changed_;
    uint64_t submitted_ = 0;  // frames handed over
    uint64_t mapped_ = 0;     // frames mapped, with a mapping
    uint64_t written_ = 0;    // frames written
    bool failed_ = false;
    bool closing_ = false;
    std::thread mapping_thread_;
    std::thread writing_thread_;
};
