// A blocking write its caller can stop waiting for. Where the system offers
// no way to end a write that waits on a pipe whose reader stopped reading (a
// Windows pipe under wine, where CancelSynchronousIo finds nothing to cancel
// in a pipe write), the write runs on a thread of its own and the caller
// waits for it or for the interrupt, whichever comes first.
//
// An interrupted caller leaves the write in progress behind, and nothing it
// frees afterwards may be read by that write: so the thread writes only from
// a piece buffer of its own, into which the caller copies each piece before
// handing it over, and the thread shares ownership of that buffer (and of the
// state it waits on) with the caller. The caller's memory (a frame buffer, a
// mapped slot) is free to go the moment write() returns. A write left behind
// finishes when the reader takes its bytes, or ends with the process.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>

#include "thread_starter.h"

class AbandonableWrite {
  public:
    // Writes all `bytes` at `data` to `target`, waiting as long as it takes;
    // false on an error.
    using BlockingWrite = bool (*)(void* target, const void* data, size_t bytes);

    // `write` and `target` stay valid for the process's life (a write left
    // behind still uses them). The bytes go out in pieces of at most
    // `piece_bytes`. Throws std::system_error when the thread cannot start.
    AbandonableWrite(BlockingWrite write, void* target, size_t piece_bytes,
                     ThreadStarter start = start_thread);
    // An idle thread is ended and joined; one still in a write left behind
    // is detached, to finish it or to end with the process.
    ~AbandonableWrite();
    AbandonableWrite(const AbandonableWrite&) = delete;
    AbandonableWrite& operator=(const AbandonableWrite&) = delete;

    // Writes `bytes` at `data` in order; false on a write error, or when the
    // interrupt came before all of them went out. One caller at a time.
    bool write(const void* data, size_t bytes);
    // Ends the current wait, and makes every later write fail at once. Any
    // thread, one-way.
    void interrupt();
    // True while a piece the interrupt left behind is still being written:
    // the thread is inside the system's write, which may never return.
    bool write_left_behind() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
