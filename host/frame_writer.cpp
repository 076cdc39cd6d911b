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
        for (std::unique_ptr<uint8_t[]>& buffer : mapped_buffers_)
            buffer = std::make_unique_for_overwrite<uint8_t[]>(mapped_bytes_);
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

uint8_t* FrameWriter::next_buffer() {
    std::unique_lock<std::mutex> hold(lock_);
    // Buffer submitted_ % BUFFERS is free once the frame BUFFERS before it is released.
    changed_.wait(hold, [this] { return failed_ || submitted_ - released() < BUFFERS; });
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

void FrameWriter::run_mapping() {
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] {
                return failed_ || (closing_ && mapped_ == submitted_) ||
                       (mapped_ < submitted_ && mapped_ - written_ < MAPPED_BUFFERS);
            });
            if (failed_ || mapped_ == submitted_) return;
            next = mapped_;
        }
        // Both buffers are this stage's alone until mapped_ moves past them.
        conversion_->convert(buffers_[next % BUFFERS].get(),
                             mapped_buffers_[next % MAPPED_BUFFERS].get());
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
        // The buffer is this stage's alone until written_ moves past it.
        bool ok;
        if (as_ == WrittenAs::Raw) {
            ok = write_gathered(out_, buffers_[next % BUFFERS].get(), buffer_bytes_, nullptr, 0);
        } else if (conversion_) {
            ok = write_gathered(out_, "FRAME\n", 6, mapped_buffers_[next % MAPPED_BUFFERS].get(),
                                mapped_bytes_);
        } else {
            ok = write_gathered(out_, "FRAME\n", 6, buffers_[next % BUFFERS].get(), buffer_bytes_);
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
