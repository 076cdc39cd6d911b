#include "y4m_frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// "FRAME\n": the header of almost every frame. Frames are assumed to carry
// it, and only those whose header is longer are remembered.
constexpr int64_t PLAIN_FRAME_HEADER = 6;
// A stream is copied in pieces of at most this size, and a frame buffer grows
// by no more than this ahead of the bytes that arrived.
constexpr int64_t CHUNK = int64_t{1} << 20;

std::string frame_error(int frame, const std::string& what) {
    return "frame " + std::to_string(frame) + ": " + what;
}

std::string truncated(int frame, int64_t got, int64_t wanted) {
    return frame_error(
        frame, "truncated (" + std::to_string(got) + " of " + std::to_string(wanted) + " bytes)");
}

// Reads the header of frame `frame`: Frame, End at a clean end of the stream,
// or Error with `error` naming the frame.
FrameHeaderResult read_frame_header(FILE* in, int frame, std::string& error) {
    const FrameHeaderResult result = read_y4m_frame_header(in, error);
    if (result == FrameHeaderResult::Error) error = frame_error(frame, error);
    return result;
}

// Frame k's header starts at first + k x (header + samples) + the extra
// bytes of the longer headers before it. Memory grows only with the frames
// that carry parameters, each of which costs the file more than its entry.
class FileFrames final : public Y4mFrames {
  public:
    FileFrames(FILE* file, const Y4mHeader& header) : file_(file), bytes_(header.frame_bytes()) {}
    ~FileFrames() override { std::fclose(file_); }

    bool index(int limit, std::string& error) {
        struct stat info;
        if (fstat(fileno(file_), &info) != 0) {
            error = std::strerror(errno);
            return false;
        }
        first_ = ftello(file_);
        int64_t extra = 0;
        while (limit < 0 || count_ < limit) {
            const int frame = count_;
            const int64_t start = ftello(file_);
            const FrameHeaderResult result = read_frame_header(file_, frame, error);
            if (result != FrameHeaderResult::Frame) return result == FrameHeaderResult::End;
            const int64_t samples = ftello(file_);
            if (start < 0 || samples < 0) {
                error = frame_error(frame, std::strerror(errno));
                return false;
            }
            if (samples + bytes_ > info.st_size) {
                error = truncated(frame, info.st_size - samples, bytes_);
                return false;
            }
            if (samples - start != PLAIN_FRAME_HEADER) {
                extra += samples - start - PLAIN_FRAME_HEADER;
                longer_.emplace_back(frame, extra);
            }
            if (fseeko(file_, static_cast<off_t>(samples + bytes_), SEEK_SET) != 0) {
                error = frame_error(frame, std::strerror(errno));
                return false;
            }
            if (++count_ == INT32_MAX) break;
        }
        return true;
    }

    int count() const override { return count_; }

    bool read(int frame, std::vector<uint8_t>& planes, std::string& error) override {
        if (fseeko(file_, static_cast<off_t>(header_offset(frame)), SEEK_SET) != 0) {
            error = frame_error(frame, std::strerror(errno));
            return false;
        }
        if (read_frame_header(file_, frame, error) != FrameHeaderResult::Frame) {
            if (error.empty()) error = frame_error(frame, "the file has changed");
            return false;
        }
        planes.resize(static_cast<size_t>(bytes_));
        const size_t got = std::fread(planes.data(), 1, planes.size(), file_);
        if (got != planes.size()) {
            error = truncated(frame, static_cast<int64_t>(got), bytes_);
            return false;
        }
        return true;
    }

  private:
    int64_t header_offset(int frame) const {
        // The extra bytes of the longer headers of frames before `frame`.
        const auto after = std::lower_bound(
            longer_.begin(), longer_.end(), frame,
            [](const std::pair<int, int64_t>& entry, int value) { return entry.first < value; });
        const int64_t extra = after == longer_.begin() ? 0 : std::prev(after)->second;
        return first_ + static_cast<int64_t>(frame) * (PLAIN_FRAME_HEADER + bytes_) + extra;
    }

    FILE* file_;
    int64_t bytes_;
    int64_t first_ = 0;
    int count_ = 0;
    // (frame, extra bytes of the longer headers up to and including it).
    std::vector<std::pair<int, int64_t>> longer_;
};

// Frames arrive in order and are kept, samples only, back to back in an
// unnamed temporary file made when the first one comes: frame k at k x the
// frame size. A frame asked for again, or out of order, is read from there.
class StreamFrames final : public Y4mFrames {
  public:
    StreamFrames(FILE* stream, bool close_stream, const Y4mHeader& header, int count)
        : stream_(stream),
          close_stream_(close_stream),
          bytes_(header.frame_bytes()),
          count_(count) {}
    ~StreamFrames() override {
        if (spool_ != nullptr) std::fclose(spool_);
        if (close_stream_) std::fclose(stream_);
    }

    // Reads the whole stream now; its frames are the clip.
    bool take_all(std::string& error) {
        std::vector<uint8_t> buffer;
        for (;;) {
            const FrameHeaderResult result = read_frame_header(stream_, arrived_, error);
            if (result == FrameHeaderResult::End) break;
            if (result == FrameHeaderResult::Error) return false;
            if (!take_samples(buffer, false, error)) return false;
            if (arrived_ == INT32_MAX) break;
        }
        count_ = arrived_;
        return true;
    }

    int count() const override { return count_; }

    bool read(int frame, std::vector<uint8_t>& planes, std::string& error) override {
        if (frame < arrived_) {
            planes.resize(static_cast<size_t>(bytes_));
            if (fseeko(spool_, static_cast<off_t>(frame * bytes_), SEEK_SET) != 0 ||
                std::fread(planes.data(), 1, planes.size(), spool_) != planes.size()) {
                error = frame_error(frame, "cannot read it back from the temporary file: " +
                                               std::string(std::strerror(errno)));
                return false;
            }
            return true;
        }
        // The frames before it are read on the way and kept; the last one
        // lands in `planes` itself.
        while (arrived_ <= frame) {
            if (!ended_.empty()) {
                error = ended_;
                return false;
            }
            const int next = arrived_;
            const FrameHeaderResult result = read_frame_header(stream_, next, error);
            if (result == FrameHeaderResult::End) {
                ended_ =
                    frame_error(next, "the stream ended after " + std::to_string(next) +
                                          " frames, " + std::to_string(count_) + " were announced");
                error = ended_;
                return false;
            }
            if (result == FrameHeaderResult::Error || !take_samples(planes, true, error)) {
                ended_ = error;
                return false;
            }
        }
        return true;
    }

  private:
    // Reads the samples of the next frame into `buffer`, which grows only as
    // bytes arrive (a header's claim costs nothing until then), and keeps them.
    // With `whole` the buffer ends up holding the whole frame; otherwise it is
    // a piece at a time.
    bool take_samples(std::vector<uint8_t>& buffer, bool whole, std::string& error) {
        const int frame = arrived_;
        if (spool_ == nullptr && (spool_ = std::tmpfile()) == nullptr) {
            error = "cannot create a temporary file for the frames: " +
                    std::string(std::strerror(errno));
            return false;
        }
        if (fseeko(spool_, static_cast<off_t>(frame * bytes_), SEEK_SET) != 0) {
            error =
                "cannot keep the frames in a temporary file: " + std::string(std::strerror(errno));
            return false;
        }
        for (int64_t done = 0; done < bytes_;) {
            const int64_t want = std::min(bytes_ - done, CHUNK);
            const int64_t at = whole ? done : 0;
            if (static_cast<int64_t>(buffer.size()) < at + want) {
                const int64_t grown =
                    std::max<int64_t>(at + want, 2 * static_cast<int64_t>(buffer.size()));
                buffer.resize(static_cast<size_t>(std::min(grown, whole ? bytes_ : CHUNK)));
            }
            uint8_t* piece = buffer.data() + at;
            const size_t got = std::fread(piece, 1, static_cast<size_t>(want), stream_);
            if (static_cast<int64_t>(got) != want) {
                error = truncated(frame, done + static_cast<int64_t>(got), bytes_);
                return false;
            }
            if (std::fwrite(piece, 1, got, spool_) != got) {
                error = "cannot keep the frames in a temporary file: " +
                        std::string(std::strerror(errno));
                return false;
            }
            done += want;
        }
        ++arrived_;
        return true;
    }

    FILE* stream_;
    bool close_stream_;
    int64_t bytes_;
    int count_;
    FILE* spool_ = nullptr;
    int arrived_ = 0;    // frames read from the stream, all kept in the spool
    std::string ended_;  // why no further frame can come, once that is known
};

}  // namespace

std::unique_ptr<Y4mFrames> open_file_frames(FILE* file, const Y4mHeader& header, int limit,
                                            std::string& error) {
    std::unique_ptr<FileFrames> frames(new (std::nothrow) FileFrames(file, header));
    if (frames == nullptr) {
        std::fclose(file);
        error = "out of memory";
        return nullptr;
    }
    if (!frames->index(limit, error)) return nullptr;
    return frames;
}

std::unique_ptr<Y4mFrames> open_stream_frames(FILE* stream, bool close_stream,
                                              const Y4mHeader& header, int count,
                                              std::string& error) {
    std::unique_ptr<StreamFrames> frames(new (std::nothrow)
                                             StreamFrames(stream, close_stream, header, count));
    if (frames == nullptr) {
        if (close_stream) std::fclose(stream);
        error = "out of memory";
        return nullptr;
    }
    if (count < 0 && !frames->take_all(error)) return nullptr;
    return frames;
}
