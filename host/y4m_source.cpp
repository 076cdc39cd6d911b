/*
 * Serves a YUV4MPEG2 file or stream as a FrameSource. open_frames reads the header and refuses
 * frames too large for a serving section. It then either indexes a regular file in place or copies
 * anything else into a temporary file, and records where each frame's samples start. Y4mSource
 * reads a frame's planes at its offset on demand and converts them to the requested layout. It
 * caches the last raw frame and, for each layout, the last converted frame.
 */
#include "y4m_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/section_size.h"
#include "test_pattern.h"
#include "y4m_header.h"

namespace {

// n / d rounded to the nearest, halves away from zero; d > 0.
int divide_rounded(int n, int d) {
    // Example: 3/2 gives 2 and -3/2 gives -2; the negative branch rounds the magnitude, so halves
    // go away from zero there too.
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Worked values: luma 235 gives 4096 and luma 16 gives 0; chroma 240 gives 2048 and chroma 128
// gives 0.
Yc48Pixel yc48_from_8bit(int y, int u, int v) {
    return {static_cast<int16_t>(divide_rounded((y - 16) * 4096, 219)),
            static_cast<int16_t>(divide_rounded((u - 128) * 4096, 224)),
            static_cast<int16_t>(divide_rounded((v - 128) * 4096, 224))};
}

// Picks the converted_ slot for a layout: the three enumerators use all three slots, and any other
// value falls back to slot 0.
int layout_index(HostLayout layout) {
    switch (layout) {
        case HostLayout::RGB24:
            return 0;
        case HostLayout::YUY2:
            return 1;
        case HostLayout::YC48:
            return 2;
    }
    return 0;
}

class Y4mSource final : public FrameSource {
  public:
    Y4mSource(FILE* file, const Y4mHeader& header, std::vector<int64_t> offsets)
        : file_(file), header_(header), offsets_(std::move(offsets)) {}
    ~Y4mSource() override { std::fclose(file_); }

    int width() const override { return header_.width; }
    int height() const override { return header_.height; }
    int frame_count() const override { return static_cast<int>(offsets_.size()); }
    int rate() const override { return header_.rate; }
    int scale() const override { return header_.scale; }

    // Returns null for a frame out of range, a failed read or a failed allocation. Asking again
    // for the same frame and layout returns the cached bytes without reading. Otherwise the raw
    // planes are loaded, themselves cached by load, and converted into that layout's buffer. The
    // pointer stays valid until the next conversion into that layout.
    const uint8_t* frame(int frame, HostLayout layout) override {
        if (frame < 0 || frame >= frame_count()) return nullptr;
        Converted& converted = converted_[layout_index(layout)];
        if (converted.frame == frame) return converted.bytes.data();
        if (!load(frame)) return nullptr;
        // Cleared before the resize and conversion, so a failure part way through leaves no stale
        // frame number claiming the buffer.
        converted.frame = -1;
        const size_t size = static_cast<size_t>(header_.width) *
                            static_cast<size_t>(header_.height) *
                            static_cast<size_t>(host_bytes_per_pixel(layout));
        if (converted.bytes.size() != size) {
            try {
                converted.bytes.resize(size);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        switch (layout) {
            case HostLayout::YUY2:
                to_yuy2(converted.bytes.data());
                break;
            case HostLayout::YC48:
                to_yc48(converted.bytes.data());
                break;
            case HostLayout::RGB24:
                to_rgb24(converted.bytes.data());
                break;
        }
        converted.frame = frame;
        return converted.bytes.data();
    }

  private:
    struct Converted {
        std::vector<uint8_t> bytes;
        int frame = -1;
    };

    // Reads the frame's planes into planes_ unless they are already there. loaded_ is cleared
    // first, so a failed seek or short read never leaves the wrong frame marked as loaded.
    bool load(int frame) {
        if (loaded_ == frame) return true;
        loaded_ = -1;
        const size_t size = static_cast<size_t>(header_.frame_bytes());
        try {
            planes_.resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (fseeko(file_, static_cast<off_t>(offsets_[static_cast<size_t>(frame)]), SEEK_SET) != 0)
            return false;
        if (std::fread(planes_.data(), 1, size, file_) != size) return false;
        loaded_ = frame;
        return true;
    }

    const uint8_t* luma_row(int y) const {
        return planes_.data() + static_cast<size_t>(y) * static_cast<size_t>(header_.width);
    }
    // Row of chroma plane 0 (U) or 1 (V) that covers image row `y`.
    const uint8_t* chroma_row(int plane, int y) const {
        // The planes follow one another: luma of width times height bytes, then U, then V, each of
        // chroma_width times chroma_height bytes. With C420 two image rows share a chroma row; for
        // example, rows 6 and 7 both use row 3.
        const size_t plane_size = static_cast<size_t>(header_.chroma_width()) *
                                  static_cast<size_t>(header_.chroma_height());
        const int row = header_.chroma == Y4mChroma::C420 ? y / 2 : y;
        return planes_.data() + static_cast<size_t>(header_.width) * header_.height +
               plane * plane_size + static_cast<size_t>(row) * header_.chroma_width();
    }
    // The chroma sample of `row` that covers pixel `x`.
    int chroma_at(const uint8_t* row, int x) const {
        // With C444 each pixel has its own sample; otherwise pixels 4 and 5 both use sample 2.
        return header_.chroma == Y4mChroma::C444 ? row[x] : row[x / 2];
    }
    // The chroma of the pair of pixels that begins at the even `x`.
    int pair_chroma(const uint8_t* row, int x) const {
        // Subsampled chroma already has one sample per pair. For C444 the two samples are averaged
        // with halves rounded up (10 and 13 give 12), and a last pixel without a partner uses its
        // own sample.
        if (header_.chroma != Y4mChroma::C444) return row[x / 2];
        if (x + 1 >= header_.width) return row[x];
        return (row[x] + row[x + 1] + 1) / 2;
    }

    // Writes luma, U, luma, V for each pair of pixels, top row first; with an odd width, the last
    // pixel of a row writes only its luma and U.
    void to_yuy2(uint8_t* out) const {
        for (int y = 0; y < header_.height; ++y) {
            const uint8_t* luma = luma_row(y);
            const uint8_t* u = chroma_row(0, y);
            const uint8_t* v = chroma_row(1, y);
            for (int x = 0; x < header_.width; x += 2) {
                *out++ = luma[x];
                *out++ = static_cast<uint8_t>(pair_chroma(u, x));
                if (x + 1 < header_.width) {
                    *out++ = luma[x + 1];
                    *out++ = static_cast<uint8_t>(pair_chroma(v, x));
                }
            }
        }
    }

    // Each pixel goes out as the bytes of one Yc48Pixel, in its memory order, top row first.
    void to_yc48(uint8_t* out) const {
        for (int y = 0; y < header_.height; ++y) {
            const uint8_t* luma = luma_row(y);
            const uint8_t* u = chroma_row(0, y);
            const uint8_t* v = chroma_row(1, y);
            for (int x = 0; x < header_.width; ++x) {
                const Yc48Pixel pixel = yc48_from_8bit(luma[x], chroma_at(u, x), chroma_at(v, x));
                std::memcpy(out, &pixel, sizeof(pixel));
                out += sizeof(pixel);
            }
        }
    }

    void to_rgb24(uint8_t* out) const {
        // Rows go out bottom row first, and each pixel as blue, green, red.
        for (int y = header_.height - 1; y >= 0; --y) {
            const uint8_t* luma = luma_row(y);
            const uint8_t* u = chroma_row(0, y);
            const uint8_t* v = chroma_row(1, y);
            for (int x = 0; x < header_.width; ++x) {
                uint8_t r, g, b;
                yc48_to_rgb(yc48_from_8bit(luma[x], chroma_at(u, x), chroma_at(v, x)), r, g, b);
                *out++ = b;
                *out++ = g;
                *out++ = r;
            }
        }
    }

    FILE* file_;
    Y4mHeader header_;
    std::vector<int64_t> offsets_;
    std::vector<uint8_t> planes_;
    int loaded_ = -1;
    Converted converted_[3];
};

std::string frame_error(int frame, const std::string& what) {
    return "frame " + std::to_string(frame) + ": " + what;
}

// Reads the header of frame `frame`: Frame, End at a clean end of the stream,
// or Error with `error` naming the frame.
FrameHeaderResult read_frame_header(FILE* in, int frame, std::string& error) {
    const FrameHeaderResult result = read_y4m_frame_header(in, error);
    if (result == FrameHeaderResult::Error) error = frame_error(frame, error);
    return result;
}

// Indexes a regular file in place: the offset of each frame's samples.
bool index_file(FILE* in, const Y4mHeader& header, std::vector<int64_t>& offsets,
                std::string& error) {
    struct stat info;
    if (fstat(fileno(in), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    const int64_t bytes = header.frame_bytes();
    for (;;) {
        const int frame = static_cast<int>(offsets.size());
        const FrameHeaderResult result = read_frame_header(in, frame, error);
        // End means a clean finish; Error has already set the message. Either way, indexing stops.
        if (result != FrameHeaderResult::Frame) return result == FrameHeaderResult::End;
        const int64_t offset = ftello(in);
        // The samples start right after the frame header. With 1000 bytes left and frames of
        // 3110400 bytes, the message reads 'truncated (1000 of 3110400 bytes)'.
        if (offset < 0 || offset + bytes > info.st_size) {
            error = frame_error(frame, "truncated (" + std::to_string(info.st_size - offset) +
                                           " of " + std::to_string(bytes) + " bytes)");
            return false;
        }
        offsets.push_back(offset);
        // Seeks past the samples, so indexing only reads frame headers.
        if (fseeko(in, static_cast<off_t>(offset + bytes), SEEK_SET) != 0) {
            error = frame_error(frame, std::strerror(errno));
            return false;
        }
    }
}

// Copies a stream that cannot seek into `spool` as bare frames back to back,
// through a buffer of at most a mebibyte taken when the first frame comes:
// what a header claims costs nothing until frames arrive.
bool spool_stream(FILE* in, FILE* spool, const Y4mHeader& header, std::vector<int64_t>& offsets,
                  std::string& error) {
    const int64_t bytes = header.frame_bytes();
    // Example: a frame of 3110400 bytes is copied as 1048576, 1048576 and 1013248 bytes.
    constexpr int64_t CHUNK = int64_t{1} << 20;
    std::vector<uint8_t> buffer;
    for (;;) {
        const int frame = static_cast<int>(offsets.size());
        const FrameHeaderResult result = read_frame_header(in, frame, error);
        if (result != FrameHeaderResult::Frame) return result == FrameHeaderResult::End;
        // Sized once, at the first frame, to the smaller of the frame size and CHUNK, and reused
        // for every later frame.
        if (buffer.empty()) buffer.resize(static_cast<size_t>(std::min(bytes, CHUNK)));
        for (int64_t done = 0; done < bytes;) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(bytes - done, CHUNK));
            const size_t got = std::fread(buffer.data(), 1, want, in);
            if (got != want) {
                error = frame_error(frame, "truncated (" + std::to_string(done + got) + " of " +
                                               std::to_string(bytes) + " bytes)");
                return false;
            }
            if (std::fwrite(buffer.data(), 1, got, spool) != got) {
                error = "cannot keep the frames in a temporary file: " +
                        std::string(std::strerror(errno));
                return false;
            }
            done += static_cast<int64_t>(got);
        }
        // The spool holds the samples back to back with no headers, so frame n starts at n times
        // the frame size.
        offsets.push_back(static_cast<int64_t>(frame) * bytes);
    }
}

// Reads and checks everything; the file the frames are read from, or null.
FILE* open_frames(FILE* stream, Y4mHeader& header, std::vector<int64_t>& offsets,
                  std::string& error) {
    if (!read_y4m_header(stream, header, error)) return nullptr;
    // Refused before any frame is read: a frame the serving section cannot
    // hold could never be served, whatever memory there is.
    if (section_size_for(1, header.width, header.height, MIN_BUFFER_COUNT) == 0) {
        error = "frames of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                " are too large to serve (a serving section holds at most 4 GiB)";
        return nullptr;
    }
    struct stat info;
    // A regular file is read where it is; pipes and terminals are copied to a temporary file.
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode)) {
        // A duplicate descriptor gives a FILE of its own, so the frames stay readable after the
        // caller closes `stream`.
        const int descriptor = dup(fileno(stream));
        FILE* own = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
        if (own == nullptr) {
            if (descriptor >= 0) close(descriptor);
            error = std::strerror(errno);
            return nullptr;
        }
        // The duplicate shares the position: index from where the header ended.
        if (fseeko(own, ftello(stream), SEEK_SET) != 0 ||
            !index_file(own, header, offsets, error)) {
            std::fclose(own);
            return nullptr;
        }
        return own;
    }
    FILE* spool = std::tmpfile();
    if (spool == nullptr) {
        error =
            "cannot create a temporary file for the frames: " + std::string(std::strerror(errno));
        return nullptr;
    }
    // The flush makes a failed write show up now rather than when a frame is read.
    if (!spool_stream(stream, spool, header, offsets, error) || std::fflush(spool) != 0) {
        std::fclose(spool);
        return nullptr;
    }
    return spool;
}

}  // namespace

std::unique_ptr<FrameSource> open_y4m_stream(FILE* stream, bool close_stream,
                                             const std::string& label, std::string& error) {
    Y4mHeader header;
    std::vector<int64_t> offsets;
    std::string problem;
    FILE* frames = nullptr;
    // Allocation failures while reading the header or indexing are caught here and reported as
    // 'out of memory'.
    try {
        frames = open_frames(stream, header, offsets, problem);
        // A header followed by no frames is refused; the file is closed here because no source
        // will own it.
        if (frames != nullptr && offsets.empty()) {
            problem = "no frames";
            std::fclose(frames);
            frames = nullptr;
        }
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
    }
    // `stream` is closed on every path when the caller handed it over. The frames file is a
    // separate FILE, so closing `stream` does not affect the source.
    if (close_stream) std::fclose(stream);
    if (frames == nullptr) {
        error = label + ": " + problem;
        return nullptr;
    }
    // The nothrow allocation lets a failure close `frames` here; on success the source owns the
    // file and its destructor closes it.
    std::unique_ptr<FrameSource> source(new (std::nothrow)
                                            Y4mSource(frames, header, std::move(offsets)));
    if (source == nullptr) {
        std::fclose(frames);
        error = label + ": out of memory";
    }
    return source;
}

std::unique_ptr<FrameSource> open_y4m_source(const std::string& path, std::string& error) {
    // Standard input is read but never closed; a named file is closed once its frames are indexed
    // or spooled.
    if (path == "-") return open_y4m_stream(stdin, false, "standard input", error);
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return open_y4m_stream(stream, true, path, error);
}
