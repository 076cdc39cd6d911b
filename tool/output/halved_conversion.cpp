/*
 * Splits each frame's conversion between two threads: convert posts frame_ and out_ under lock_
 * and bumps posted_, converts the rows above split_row itself, then waits for the lower-half
 * thread to bump done_. The destructor sets closing_, wakes the thread and joins it.
 */
#include "halved_conversion.h"

HalvedConversion::HalvedConversion(const Y4mWriter& y4m, ThreadStarter start) : y4m_(y4m) {
    thread_ = start([this] { run_lower_half(); });
}

HalvedConversion::~HalvedConversion() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void HalvedConversion::convert(const uint8_t* frame, uint8_t* out) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        frame_ = frame;
        out_ = out;
        ++posted_;
    }
    changed_.notify_all();
    y4m_.convert_rows(frame, out, 0, y4m_.split_row());
    std::unique_lock<std::mutex> hold(lock_);
    // Returning only once done_ equals posted_ means the caller may reuse both buffers when
    // convert returns.
    changed_.wait(hold, [this] { return done_ == posted_; });
}

void HalvedConversion::run_lower_half() {
    for (;;) {
        const uint8_t* frame;
        uint8_t* out;
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return closing_ || done_ < posted_; });
            // A half still posted when closing_ is set is converted before the thread ends.
            if (done_ == posted_) return;
            frame = frame_;
            out = out_;
        }
        // Rows apart from the upper half's: the two threads never write the same bytes.
        y4m_.convert_rows(frame, out, y4m_.split_row(), y4m_.height());
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++done_;
        }
        changed_.notify_all();
    }
}
