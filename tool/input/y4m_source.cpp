/*
 * Turns a YUV4MPEG2 input into a FrameSource. open_y4m_source picks standard input or a file, and
 * open_y4m_stream sends a regular file to open_y4m_file and any other stream to start_y4m_stream.
 * For a file, the header and the frame headers are checked on the calling thread through
 * open_file_frames. Y4mSource then serves frames by number: load reads one frame's planes into
 * planes_, and frame() converts them into a buffer per host layout. Each layout keeps the last
 * frame it converted and load keeps the last frame read, so asking again for the same frame costs
 * no read and no conversion.
 */
#include "y4m_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "y4m_frame_conversion.h"
#include "y4m_frames.h"
#include "y4m_header.h"
#include "y4m_stream_source.h"
#include "convert/y4m_input_rows.h"

namespace {

class Y4mSource final : public FrameSource {
  public:
    Y4mSource(std::unique_ptr<Y4mFrames> frames, const Y4mHeader& header, std::string label)
        : frames_(std::move(frames)), header_(header), label_(std::move(label)) {}

    int width() const override { return header_.width; }
    int height() const override { return header_.height; }
    int frame_count() const override { return frames_->count(); }
    int rate() const override { return header_.rate; }
    int scale() const override { return header_.scale; }
    std::string last_error() const override { return error_; }

    const uint8_t* frame(int frame, HostLayout layout) override {
        // A frame out of range returns null and leaves error_ as it was.
        if (frame < 0 || frame >= frame_count()) return nullptr;
        // The layout's value indexes converted_, which has one slot per element of HOST_LAYOUTS.
        Converted& converted = converted_[static_cast<size_t>(layout)];
        if (converted.frame == frame) return converted.bytes.data();
        if (!load(frame)) return nullptr;
        // Marked stale before resizing and converting, so a failure below never leaves the slot
        // claiming a frame it no longer holds.
        converted.frame = -1;
        // For 1920x1080 at 3 bytes a pixel this is 6220800 bytes.
        const size_t size = static_cast<size_t>(header_.width) *
                            static_cast<size_t>(header_.height) *
                            static_cast<size_t>(host_bytes_per_pixel(layout));
        if (converted.bytes.size() != size) {
            try {
                converted.bytes.resize(size);
            } catch (const std::bad_alloc&) {
                // A failed allocation returns null with error_ unchanged.
                return nullptr;
            }
        }
        // The kernels are asked for at each frame: the settings of the export
        // lower the process's instruction sets after the source is opened.
        convert_y4m_frame(header_, planes_.data(), layout, converted.bytes.data(),
                          y4m_input_rows());
        converted.frame = frame;
        return converted.bytes.data();
    }

  private:
    struct Converted {
        std::vector<uint8_t> bytes;
        int frame = -1;
    };

    // The frame's samples land in the buffer the conversion reads.
    bool load(int frame) {
        // Several layouts of one frame share this single read.
        if (loaded_ == frame) return true;
        // Cleared first, because a failed read can leave planes_ holding part of a frame that must
        // not pass for the earlier one.
        loaded_ = -1;
        std::string problem;
        try {
            if (!frames_->read(frame, planes_, problem)) {
                error_ = label_ + ": " + problem;
                return false;
            }
        } catch (const std::bad_alloc&) {
            error_ = label_ + ": no memory for frame " + std::to_string(frame);
            return false;
        }
        loaded_ = frame;
        return true;
    }

    std::unique_ptr<Y4mFrames> frames_;
    Y4mHeader header_;
    std::string label_;
    std::vector<uint8_t> planes_;
    int loaded_ = -1;
    Converted converted_[std::size(HOST_LAYOUTS)];
    std::string error_;
};

}  // namespace

std::unique_ptr<FrameSource> make_y4m_source(std::unique_ptr<Y4mFrames> frames,
                                             const Y4mHeader& header, std::string label) {
    // A null frames gives a null source, which open_y4m_file reports as out of memory.
    if (frames == nullptr) return nullptr;
    // With nothrow new a failed allocation gives null instead of throwing.
    return std::unique_ptr<FrameSource>(new (std::nothrow)
                                            Y4mSource(std::move(frames), header, std::move(label)));
}

namespace {

// Reads and checks the header of a regular file; its frames, or null.
std::unique_ptr<Y4mFrames> open_file_frames_of(FILE* stream, int frame_count, Y4mHeader& header,
                                               std::string& error) {
    if (!read_y4m_header(stream, header, error)) return nullptr;
    // Checked before any frame is indexed; an empty result means frames of this size can be
    // served.
    error = unservable_frame_size(header);
    if (!error.empty()) return nullptr;
    // A file of its own, so that the caller's stream may close: the
    // duplicate shares the position, and indexing goes on from where the
    // header ended.
    const int descriptor = dup(fileno(stream));
    FILE* own = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
    // ftello gives the end of the header in the caller's buffered stream; stdio may have read
    // ahead on the shared descriptor, so the new stream seeks back to that exact offset.
    if (own == nullptr || fseeko(own, ftello(stream), SEEK_SET) != 0) {
        error = std::strerror(errno);
        // fclose on own also closes the duplicated descriptor, so close is needed only when fdopen
        // failed.
        if (own != nullptr) {
            std::fclose(own);
        } else if (descriptor >= 0) {
            close(descriptor);
        }
        return nullptr;
    }
    // open_file_frames takes own over.
    return open_file_frames(own, header, frame_count, error);
}

// A regular file: its header and every frame header are checked now, on the
// caller's thread (a file never makes it wait for a producer).
std::unique_ptr<FrameSource> open_y4m_file(FILE* stream, bool close_stream,
                                           const std::string& label, std::string& error,
                                           int frame_count) {
    Y4mHeader header;
    std::string problem;
    std::unique_ptr<Y4mFrames> frames;
    try {
        frames = open_file_frames_of(stream, frame_count, header, problem);
        // A file with no frames, or a frame_count of 0, is refused here.
        if (frames != nullptr && frames->count() == 0) {
            problem = "no frames";
            frames.reset();
        }
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    // Closed whatever the outcome: the frames read through their own duplicate.
    if (close_stream) std::fclose(stream);
    if (frames == nullptr) {
        error = label + ": " + problem;
        return nullptr;
    }
    std::unique_ptr<FrameSource> source = make_y4m_source(std::move(frames), header, label);
    if (source == nullptr) error = label + ": out of memory";
    return source;
}

bool is_regular_file(FILE* stream) {
    struct stat info;
    // A failed fstat counts as not regular, so the input goes the stream way.
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::unique_ptr<FrameSource> open_y4m_stream(FILE* stream, bool close_stream,
                                             const std::string& label, std::string& error,
                                             int frame_count, std::function<void()> notice) {
    if (is_regular_file(stream))
        return open_y4m_file(stream, close_stream, label, error, frame_count);
    // Without a notice the caller has nothing else to wait for: the header
    // (or the whole stream) is awaited here.
    const bool wait_here = !notice;
    return start_y4m_stream(stream, close_stream, label, frame_count, std::move(notice), wait_here,
                            error);
}

std::unique_ptr<FrameSource> open_y4m_source(const std::string& path, std::string& error,
                                             int frame_count, std::function<void()> notice) {
    // Standard input is passed with close_stream false, so it is never closed here.
    if (path == "-")
        return open_y4m_stream(stdin, false, "standard input", error, frame_count,
                               std::move(notice));
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return open_y4m_stream(stream, true, path, error, frame_count, std::move(notice));
}
