#include "y4m_frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "common/section_size.h"

namespace {

// "FRAME\n": the header of almost every frame. Frames are assumed to carry
// it, and only those whose header is longer are remembered.
constexpr int64_t PLAIN_FRAME_HEADER = 6;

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

std::string unservable_frame_size(const Y4mHeader& header) {
    // A frame the serving section cannot hold could never be served, whatever
    // memory there is.
    if (section_size_for(1, header.width, header.height, MIN_BUFFER_COUNT) != 0) return {};
    return "frames of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
           " are too large to serve (a serving section holds at most 4 GiB)";
}
