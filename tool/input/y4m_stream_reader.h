// A YUV4MPEG2 stream that cannot seek (standard input, a pipe) read by a
// thread of its own: the header, then the frames in order, as fast as they
// come, each kept (samples only) in an unnamed temporary file at frame x the
// frame size. No list of frames is kept, and memory holds one piece of at
// most 1 MiB however large a frame the header claims: what is kept grows
// with what arrived, on disk.
//
// The thread that asks never waits for the stream unless it chooses to:
// stage() and arrived() answer at once, and `notice` is called on the
// reading thread after every change, so a caller that waits for something
// else too (messages, the user's interrupt) can wake up for it. A reader
// dropped while its thread is inside a read that may never return (a
// producer that stalls) leaves the thread behind, sharing ownership of
// what it uses, to end with the stream or with the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "y4m_header.h"

class Y4mStreamReader {
  public:
    enum class Stage {
        Header,  // the clip is not known yet
        Open,    // header() and count() hold
        Failed,  // failure() says why; nothing more comes
    };

    // Starts reading `stream`, positioned at its stream header. With a
    // `count` of 0 or more the clip has that many frames and is open once
    // the header is read (at most `count` frames are taken); with a negative
    // one the whole stream is read first and its frames counted. Closes
    // `stream` at the end when `close_stream` is set. Throws
    // std::system_error when no thread can be started.
    Y4mStreamReader(FILE* stream, bool close_stream, int count, std::function<void()> notice);
    ~Y4mStreamReader();
    Y4mStreamReader(const Y4mStreamReader&) = delete;
    Y4mStreamReader& operator=(const Y4mStreamReader&) = delete;

    Stage stage() const;
    // Blocks until the stage is no longer Header.
    Stage wait_open() const;
    std::string failure() const;
    Y4mHeader header() const;
    int count() const;
    // Frames read and kept so far, 0 to count().
    int arrived() const;
    // Bytes each kept frame takes; 0 until the header has come.
    int64_t frame_bytes() const;
    // Why no frame at or past arrived() will come (naming the first one that
    // did not); empty while more may.
    std::string ended() const;
    // Blocks until frame `frame` has arrived or can no longer come.
    void wait_for(int frame) const;
    // The samples of an arrived frame; false with one line in `error`.
    bool read(int frame, std::vector<uint8_t>& planes, std::string& error);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
