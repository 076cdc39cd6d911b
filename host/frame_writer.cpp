#include "frame_writer.h"

#include "frame_output.h"

FrameWriter::FrameWriter(FILE* out, size_t buffer_bytes, WrittenAs as, const Y4mWriter* mapping,
                         ThreadStarter start)
    : out_(out), buffer_bytes_(buffer_bytes), as_(as) {
    // Not zero-filled: every byte is written before it is read, and filling
    // them first would cost a pass over a few frames' worth of memory.
    for (std::unique_ptr<uint8_t[]>& buffer : buffers_)
        buffer = std::make_unique_for_overwrite<uint8_t[]>(buffer_bytes);
    if (mapping != nullptr && as == WrittenAs::Y4m) {
        mapped_bytes_ = mapping->frame_size();
        mapped_ = std::make_unique_for_overwrite<uint8_t[]>(mapped_bytes_);
        conversion_.emplace(*mapping, start);
    }
    // If this throws, the members built so far are destroyed, the
    // conversion's thread ended and joined with them.
    thread_ = start([this] { run(); });
}

FrameWriter::~FrameWriter() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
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
        if (as_ == WrittenAs::Raw) {
            ok = write_gathered(out_, frame, buffer_bytes_, nullptr, 0);
        } else if (conversion_) {
            conversion_->convert(frame, mapped_.get());
            ok = write_gathered(out_, "FRAME\n", 6, mapped_.get(), mapped_bytes_);
        } else {
            ok = write_gathered(out_, "FRAME\n", 6, frame, buffer_bytes_);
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
