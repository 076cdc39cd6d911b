/*
 * Reads a YUV4MPEG2 stream that cannot seek on a detached thread, keeping each frame's samples in
 * a temporary file so frames can be read back by number in any order while later ones still
 * arrive. The constructor starts the thread on a Shared object that both co-own. run reads the
 * header, then the frames one by one, and publishes stage, header, arrived and ended through
 * update, which wakes wait_open and wait_for and calls the notice. Frame n lies at n x frame_bytes
 * in the spool; read copies it out under spool_lock while the thread writes later frames under the
 * same lock. The destructor only asks the thread to stop.
 */
#include "y4m_stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "y4m_frames.h"

namespace {

// A frame is taken in pieces of at most this size: the memory a stream costs
// whatever frame size its header claims.
constexpr int64_t CHUNK = int64_t{1} << 20;

std::string frame_error(int frame, const std::string& what) {
    return "frame " + std::to_string(frame) + ": " + what;
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

// What the caller and the reading thread share; the last of the two to let
// go of it frees it, so a thread left inside a read never touches freed
// memory.
struct Y4mStreamReader::Shared {
    FILE* stream = nullptr;
    bool close_stream = false;
    std::function<void()> notice;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Header while the clip's length is unknown (without a count, until the stream ends); then
    // Open or Failed.
    Stage stage = Stage::Header;
    std::string failure;
    Y4mHeader header;
    int64_t frame_bytes = 0;
    // -1 while unknown; given by the constructor, or taken from arrived once a count-less stream
    // ends.
    int count = -1;
    // Frames wholly in the spool: frames 0 to arrived - 1 can be read.
    int arrived = 0;
    // Non-empty once no frame after arrived will come; the message given for a frame past arrived.
    std::string ended;
    bool stopping = false;

    // The temporary file: written by the thread, read back by the caller.
    std::mutex spool_lock;
    // Created at the first frame, so a stream refused at its header makes no file.
    FILE* spool = nullptr;

    ~Shared() {
        if (spool != nullptr) std::fclose(spool);
        if (close_stream && stream != nullptr) std::fclose(stream);
    }

    // Runs `change` under the lock, then tells every waiter and the notice.
    template <typename Change>
    void update(Change change) {
        // The notice is copied under the lock and called after it is released, so a notice that
        // calls the reader's getters does not deadlock.
        std::function<void()> tell;
        {
            std::lock_guard<std::mutex> hold(lock);
            change();
            tell = notice;
        }
        changed.notify_all();
        if (tell) tell();
    }

    bool stopped() const {
        std::lock_guard<std::mutex> hold(lock);
        return stopping;
    }

    void run() {
        Y4mHeader read_header;
        std::string error;
        if (!read_y4m_header(stream, read_header, error) ||
            !(error = unservable_frame_size(read_header)).empty()) {
            update([&] {
                stage = Stage::Failed;
                failure = error;
            });
            return;
        }
        // Read without the lock: after construction only this thread writes count.
        const int wanted = count;
        update([&] {
            header = read_header;
            frame_bytes = read_header.frame_bytes();
            // With a known count the clip opens now and frames are served as they arrive; a count
            // of 0 fails as having no frames.
            if (wanted >= 0) stage = wanted == 0 ? Stage::Failed : Stage::Open;
            if (wanted == 0) failure = "no frames";
        });
        if (wanted == 0) return;
        std::vector<uint8_t> piece;
        for (int frame = 0; wanted < 0 || frame < wanted; ++frame) {
            // Checked once per frame, so a stop asked for while a read blocks is seen only after
            // that read returns.
            if (stopped()) return;
            // Stopping at INT32_MAX keeps arrived = frame + 1 within int.
            if (frame == INT32_MAX) break;
            const FrameHeaderResult result = read_y4m_frame_header(stream, error);
            if (result == FrameHeaderResult::End) {
                // Without a count, an end between frames is the clip's normal end.
                if (wanted < 0) break;
                end(frame_error(frame, "the stream ended after " + std::to_string(frame) +
                                           " frames, " + std::to_string(wanted) +
                                           " were announced"));
                return;
            }
            if (result == FrameHeaderResult::Error) {
                end(frame_error(frame, error));
                return;
            }
            if (!take_samples(frame, piece, error)) {
                end(error);
                return;
            }
            // Published only after the whole frame is in the spool, so read never sees part of a
            // frame.
            update([&] { arrived = frame + 1; });
        }
        // The whole stream was read: its frames are the clip.
        update([&] {
            // Only a count-less read decides the count here; with a count given the stage was set
            // at the header.
            if (count < 0) {
                count = arrived;
                stage = arrived > 0 ? Stage::Open : Stage::Failed;
                if (arrived == 0) failure = "no frames";
            }
            // With 10 frames, asking for frame 10 then reads "frame 10: past the end of the clip".
            if (ended.empty()) ended = frame_error(arrived, "past the end of the clip");
        });
    }

    // No frame after the last one that arrived will come. Without a count
    // the clip cannot be known, and fails.
    void end(const std::string& reason) {
        update([&] {
            ended = reason;
            // With a known count the clip stays open: frames that arrived are still served and
            // later ones get this reason.
            if (count < 0) {
                stage = Stage::Failed;
                failure = reason;
            }
        });
    }

    bool take_samples(int frame, std::vector<uint8_t>& piece, std::string& error) {
        const int64_t bytes = frame_bytes;
        {
            std::lock_guard<std::mutex> hold(spool_lock);
            // spool_lock also guards the pointer, which read uses from the caller's thread.
            if (spool == nullptr && (spool = std::tmpfile()) == nullptr) {
                error = system_error("cannot create a temporary file for the frames");
                return false;
            }
        }
        for (int64_t done = 0; done < bytes;) {
            // A 3110400-byte frame is taken as two 1 MiB pieces and one of 1013248 bytes.
            const int64_t want = std::min(bytes - done, CHUNK);
            // piece only grows, so for frames of one size it is allocated once.
            if (static_cast<int64_t>(piece.size()) < want) {
                try {
                    piece.resize(static_cast<size_t>(want));
                } catch (const std::bad_alloc&) {
                    error = frame_error(frame, "no memory to read it");
                    return false;
                }
            }
            const size_t got = std::fread(piece.data(), 1, static_cast<size_t>(want), stream);
            if (static_cast<int64_t>(got) != want) {
                error = frame_error(frame, "truncated (" +
                                               std::to_string(done + static_cast<int64_t>(got)) +
                                               " of " + std::to_string(bytes) + " bytes)");
                return false;
            }
            // The lock is held for one piece, not the whole frame, so a read on the caller's
            // thread waits for at most one piece's write.
            std::lock_guard<std::mutex> hold(spool_lock);
            // The offset is frame x bytes + done in 64 bits: with 3110400-byte frames, frame 2's
            // second piece goes at 6220800 + 1048576 = 7269376.
            if (fseeko(spool, static_cast<off_t>(frame * bytes + done), SEEK_SET) != 0 ||
                std::fwrite(piece.data(), 1, got, spool) != got) {
                error = system_error("cannot keep the frames in a temporary file");
                return false;
            }
            done += want;
        }
        return true;
    }
};

Y4mStreamReader::Y4mStreamReader(FILE* stream, bool close_stream, int count,
                                 std::function<void()> notice)
    : shared_(std::make_shared<Shared>()) {
    shared_->stream = stream;
    shared_->close_stream = close_stream;
    shared_->count = count;
    shared_->notice = std::move(notice);
    std::shared_ptr<Shared> shared = shared_;
    try {
        // The thread holds its own reference, so Shared outlives this object while the thread is
        // still inside a read.
        std::thread([shared] { shared->run(); }).detach();
    } catch (...) {
        shared_->close_stream = false;  // the caller still owns it
        throw;
    }
}

Y4mStreamReader::~Y4mStreamReader() {
    // The thread ends at its next step, or with the process when the stream
    // never gives it one; it starts no notice after this.
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->stopping = true;
    shared_->notice = nullptr;
}

Y4mStreamReader::Stage Y4mStreamReader::stage() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->stage;
}

Y4mStreamReader::Stage Y4mStreamReader::wait_open() const {
    std::unique_lock<std::mutex> hold(shared_->lock);
    // Returns once the header is refused or the clip opens; without a count, that is when the
    // stream has ended.
    shared_->changed.wait(hold, [this] { return shared_->stage != Stage::Header; });
    return shared_->stage;
}

std::string Y4mStreamReader::failure() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->failure;
}

Y4mHeader Y4mStreamReader::header() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->header;
}

int Y4mStreamReader::count() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->count;
}

int Y4mStreamReader::arrived() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->arrived;
}

int64_t Y4mStreamReader::frame_bytes() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->frame_bytes;
}

std::string Y4mStreamReader::ended() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->ended;
}

void Y4mStreamReader::wait_for(int frame) const {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->changed.wait(hold, [&] {
        // Also returns once no more frames can come, so a waiter for a frame that never arrives is
        // released and read reports ended.
        return frame < shared_->arrived || !shared_->ended.empty() ||
               shared_->stage == Stage::Failed;
    });
}

bool Y4mStreamReader::read(int frame, std::vector<uint8_t>& planes, std::string& error) {
    int64_t bytes = 0;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        if (frame < 0 || frame >= shared_->arrived) {
            // A frame past the end gets the stored reason; one still to come gets "has not arrived
            // yet".
            error = !shared_->ended.empty() ? shared_->ended
                                            : frame_error(frame, "has not arrived yet");
            return false;
        }
        bytes = shared_->frame_bytes;
    }
    // frame_bytes is fixed once any frame has arrived; a failed allocation here throws out of
    // read.
    planes.resize(static_cast<size_t>(bytes));
    std::lock_guard<std::mutex> hold(shared_->spool_lock);
    // arrived > 0 means take_samples has created the spool, so it is not null here.
    if (fseeko(shared_->spool, static_cast<off_t>(frame * bytes), SEEK_SET) != 0 ||
        std::fread(planes.data(), 1, planes.size(), shared_->spool) != planes.size()) {
        error = frame_error(frame, system_error("cannot read it back from the temporary file"));
        return false;
    }
    return true;
}
