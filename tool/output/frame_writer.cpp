#include "frame_writer.h"

#include <chrono>
#include <new>

#include "frame_output.h"

FrameWriter::FrameMemory::~FrameMemory() {
    release_frame_memory(bytes, size);
}

void FrameWriter::FrameMemory::allocate(size_t wanted) {
    bytes = allocate_frame_memory(wanted);
    if (bytes == nullptr) throw std::bad_alloc();
    size = wanted;
}

FrameWriter::FrameWriter(FILE* out, size_t buffer_bytes, WrittenAs as, const Y4mWriter* mapping,
                         ThreadStarter start)
    : out_(out), buffer_bytes_(buffer_bytes), as_(as) {
    // Not zero-filled: every byte is written before it is read, and filling
    // them first would cost a pass over a few frames' worth of memory.
    for (FrameMemory& buffer : buffers_) buffer.allocate(buffer_bytes);
    if (mapping != nullptr && as == WrittenAs::Y4m) {
        mapped_bytes_ = mapping->frame_size();
        for (FrameMemory& buffer : mapped_buffers_) buffer.allocate(mapped_bytes_);
        // If this throws, nothing else runs yet.
        conversion_.emplace(*mapping, start);
    }

    // A joinable std::thread destroyed with the half-built writer would end the
    // process, so whatever started is stopped here before the failure goes on;
    // the conversion's own thread ends with the member.
    try {
        if (conversion_) mapping_thread_ = start([this] { run_mapping(); });
        writing_thread_ = start([this] { run_writing(); });
    } catch (...) {
        stop_threads();
        throw;
    }
}

bool FrameWriter::lend_frames() {
    const size_t pipe_bytes = lendable_pipe_bytes(out_);
    std::lock_guard<std::mutex> hold(lock_);
    lending_ = submitted_ == 0 && pipe_bytes > 0 &&
               (conversion_ ? mapped_bytes_ : buffer_bytes_) >= pipe_bytes;
    return lending_;
}

FrameWriter::~FrameWriter() {
    stop_threads();
}

void FrameWriter::stop_threads() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    if (mapping_thread_.joinable()) mapping_thread_.join();
    if (writing_thread_.joinable()) writing_thread_.join();
}

void FrameWriter::count_taken() {
    uint64_t taken = 0;
    if (!lending_ || taken_ == written_ || !pipe_bytes_taken(out_, handed_bytes_, &taken)) return;
    while (taken_ < written_ && frame_end_[taken_ % BUFFERS] <= taken) ++taken_;
}

template <typename Ready>
void FrameWriter::wait_until(std::unique_lock<std::mutex>& hold, Ready ready) {
    if (!lending_) {
        changed_.wait(hold, ready);
        return;
    }
    // The pipe's reader signals nothing when it takes bytes: look again at
    // short intervals. A frame as large as the pipe has mostly left it by
    // the time anyone asks, so this rarely waits at all.
    while (!ready()) {
        count_taken();
        if (ready()) return;
        changed_.wait_for(hold, std::chrono::microseconds(200));
    }
}

uint8_t* FrameWriter::next_buffer() {
    std::unique_lock<std::mutex> hold(lock_);
    // Buffer submitted_ % BUFFERS is free once the frame BUFFERS before it is released.
    wait_until(hold, [this] { return failed_ || submitted_ - released() < BUFFERS; });
    if (failed_) return nullptr;
    return buffers_[submitted_ % BUFFERS].bytes;
}

void FrameWriter::submit() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++submitted_;
    }
    changed_.notify_all();
}

bool FrameWriter::finish() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return failed_ || written_ == submitted_; });
    return !failed_;
}

void FrameWriter::run_mapping() {
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wait_until(hold, [this] {
                return failed_ || (closing_ && mapped_ == submitted_) ||
                       (mapped_ < submitted_ && mapped_ - free_written() < MAPPED_BUFFERS);
            });
            if (failed_ || mapped_ == submitted_) return;
            next = mapped_;
        }
        // Both buffers are this stage's alone until mapped_ moves past them.
        conversion_->convert(buffers_[next % BUFFERS].bytes,
                             mapped_buffers_[next % MAPPED_BUFFERS].bytes);
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++mapped_;
        }
        changed_.notify_all();
    }
}

void FrameWriter::run_writing() {
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> hold(lock_);
            const uint64_t* ready = conversion_ ? &mapped_ : &submitted_;
            changed_.wait(hold, [&] {
                return failed_ || written_ < *ready || (closing_ && written_ == submitted_);
            });
            if (failed_ || written_ == submitted_) return;
            next = written_;
        }
        // The buffer is this stage's alone until written_ moves past it (or
        // taken_, when it is lent). The "FRAME\n" line is a constant: lent,
        // it never changes either.
        const auto put = lending_ ? lend_gathered : write_gathered;
        const void* first = "FRAME\n";
        size_t first_bytes = 6;
        const uint8_t* frame = buffers_[next % BUFFERS].bytes;
        size_t frame_bytes = buffer_bytes_;
        if (conversion_) {
            frame = mapped_buffers_[next % MAPPED_BUFFERS].bytes;
            frame_bytes = mapped_bytes_;
        }
        if (as_ == WrittenAs::Raw) {
            first = frame;
            first_bytes = frame_bytes;
            frame = nullptr;
            frame_bytes = 0;
        }
        const bool ok = put(out_, first, first_bytes, frame, frame_bytes);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ok) {
                handed_bytes_ += first_bytes + frame_bytes;
                frame_end_[next % BUFFERS] = handed_bytes_;
                ++written_;
                count_taken();
            } else {
                failed_ = true;
            }
        }
        changed_.notify_all();
    }
}
