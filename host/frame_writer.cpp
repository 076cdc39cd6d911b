#include "frame_writer.h"

#include "frame_output.h"

std::thread start_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

FrameWriter::FrameWriter(FILE* out, const Y4mWriter* y4m, size_t frame_bytes, ThreadStarter start)
    : out_(out),
      y4m_(y4m),
      frame_bytes_(frame_bytes),
      converted_bytes_(y4m != nullptr ? y4m->frame_size() : 0),
      converted_(std::make_unique_for_overwrite<uint8_t[]>(converted_bytes_)) {
    // Not zero-filled: every byte is written before it is read, and filling
    // them first would cost a pass over a few frames' worth of memory.
    for (std::unique_ptr<uint8_t[]>& buffer : buffers_)
        buffer = std::make_unique_for_overwrite<uint8_t[]>(frame_bytes);
    // A joinable std::thread destroyed with the half-built writer would end the
    // process, so whatever started is stopped here before the failure goes on.
    try {
        if (y4m_ != nullptr) lower_thread_ = start([this] { run_lower_half(); });
        thread_ = start([this] { run(); });
    } catch (...) {
        stop_threads();
        throw;
    }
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
    if (thread_.joinable()) thread_.join();
    // The writer's thread has ended, so no half is in flight any more.
    {
        std::lock_guard<std::mutex> hold(lower_lock_);
        lower_closing_ = true;
    }
    lower_changed_.notify_all();
    if (lower_thread_.joinable()) lower_thread_.join();
}

uint8_t* FrameWriter::next_buffer() {
    std::unique_lock<std::mutex> hold(lock_);
    // Buffer submitted_ % BUFFERS is free once the frame BUFFERS before it is written.
    changed_.wait(hold, [this] { return failed_ || submitted_ - written_ < BUFFERS; });
    if (failed_) return nullptr;
    return buffers_[submitted_ % BUFFERS].get();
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

void FrameWriter::run() {
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return closing_ || failed_ || written_ < submitted_; });
            if (failed_ || written_ == submitted_) return;
            next = written_;
        }
        // The buffer is the writer's alone until written_ moves past it.
        const uint8_t* frame = buffers_[next % BUFFERS].get();
        bool ok;
        if (y4m_ == nullptr) {
            ok = write_gathered(out_, frame, frame_bytes_, nullptr, 0);
        } else {
            convert(frame);
            ok = write_gathered(out_, "FRAME\n", 6, converted_.get(), converted_bytes_);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (ok)
                ++written_;
            else
                failed_ = true;
        }
        changed_.notify_all();
    }
}

void FrameWriter::convert(const uint8_t* frame) {
    {
        std::lock_guard<std::mutex> hold(lower_lock_);
        lower_frame_ = frame;
        ++lower_posted_;
    }
    lower_changed_.notify_all();
    y4m_->convert_rows(frame, converted_.get(), 0, y4m_->split_row());
    std::unique_lock<std::mutex> hold(lower_lock_);
    lower_changed_.wait(hold, [this] { return lower_done_ == lower_posted_; });
}

void FrameWriter::run_lower_half() {
    for (;;) {
        const uint8_t* frame;
        {
            std::unique_lock<std::mutex> hold(lower_lock_);
            lower_changed_.wait(hold,
                                [this] { return lower_closing_ || lower_done_ < lower_posted_; });
            if (lower_done_ == lower_posted_) return;
            frame = lower_frame_;
        }
        // Rows apart from the upper half's: the two threads never write the same bytes.
        y4m_->convert_rows(frame, converted_.get(), y4m_->split_row(), y4m_->height());
        {
            std::lock_guard<std::mutex> hold(lower_lock_);
            ++lower_done_;
        }
        lower_changed_.notify_all();
    }
}
