#include "frame_writer.h"

#include "frame_output.h"

FrameWriter::FrameWriter(FILE* out, const Y4mWriter* y4m, size_t frame_bytes)
    : out_(out), y4m_(y4m), converted_(y4m != nullptr ? y4m->frame_size() : 0) {
    buffers_[0].resize(frame_bytes);
    buffers_[1].resize(frame_bytes);
    thread_ = std::thread([this] { run(); });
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
    // Buffer submitted_ % 2 is free once the frame two before it is written.
    changed_.wait(hold, [this] { return failed_ || submitted_ - written_ < 2; });
    if (failed_) return nullptr;
    return buffers_[submitted_ % 2].data();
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
        const std::vector<uint8_t>& frame = buffers_[next % 2];
        bool ok;
        if (y4m_ == nullptr) {
            ok = write_gathered(out_, frame.data(), frame.size(), nullptr, 0);
        } else {
            y4m_->convert(frame.data(), converted_.data());
            ok = write_gathered(out_, "FRAME\n", 6, converted_.data(), converted_.size());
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
