#include "abandonable_write.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

// What the caller and the writing thread share; the last of the two to let
// go of it frees it, so a write left behind never reads freed memory.
struct AbandonableWrite::Shared {
    BlockingWrite write = nullptr;
    void* target = nullptr;
    std::unique_ptr<unsigned char[]> piece;  // the bytes of the write in progress
    size_t piece_bytes = 0;

    mutable std::mutex lock;
    std::condition_variable changed;
    size_t pending = 0;  // bytes of `piece` handed to the thread; 0 while it is idle
    bool failed = false;
    bool interrupted = false;
    bool closing = false;

    // The thread: one piece at a time, until closed while idle.
    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [this] { return closing || pending > 0; });
            if (pending == 0) return;
            const size_t bytes = pending;
            hold.unlock();
            const bool ok = write(target, piece.get(), bytes);
            hold.lock();
            if (!ok) failed = true;
            pending = 0;
            changed.notify_all();
        }
    }
};

AbandonableWrite::AbandonableWrite(BlockingWrite write, void* target, size_t piece_bytes,
                                   ThreadStarter start)
    : shared_(std::make_shared<Shared>()) {
    shared_->write = write;
    shared_->target = target;
    shared_->piece_bytes = piece_bytes > 0 ? piece_bytes : 1;
    shared_->piece = std::make_unique_for_overwrite<unsigned char[]>(shared_->piece_bytes);
    std::shared_ptr<Shared> shared = shared_;
    thread_ = start([shared] { shared->run(); });
}

AbandonableWrite::~AbandonableWrite() {
    bool left_behind;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->closing = true;
        left_behind = shared_->pending > 0;
    }
    shared_->changed.notify_all();
    // A thread without a piece returns at once; one inside a write may never.
    if (left_behind)
        thread_.detach();
    else
        thread_.join();
}

bool AbandonableWrite::write(const void* data, size_t bytes) {
    Shared& shared = *shared_;
    const unsigned char* next = static_cast<const unsigned char*>(data);
    std::unique_lock<std::mutex> hold(shared.lock);
    while (bytes > 0) {
        // Nothing new starts once interrupted or failed; a piece left behind
        // by the interrupt still owns the buffer.
        if (shared.failed || shared.interrupted || shared.pending > 0) return false;
        const size_t piece = bytes < shared.piece_bytes ? bytes : shared.piece_bytes;
        std::memcpy(shared.piece.get(), next, piece);
        shared.pending = piece;
        shared.changed.notify_all();
        shared.changed.wait(hold, [&] { return shared.pending == 0 || shared.interrupted; });
        if (shared.pending > 0 || shared.failed) return false;
        next += piece;
        bytes -= piece;
    }
    return true;
}

void AbandonableWrite::interrupt() {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->interrupted = true;
    }
    shared_->changed.notify_all();
}

bool AbandonableWrite::write_left_behind() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->interrupted && shared_->pending > 0;
}
