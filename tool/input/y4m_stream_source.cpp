/*
 * Presents a stream read in the background as a FrameSource. The reader's stage becomes the
 * source's state, its header gives size and rate, and arrived() with ended() tell which frames are
 * in, will come, or never will. A frame request waits on the reader for that frame, then goes
 * through a converter built at the first request over SpoolFrames, which reads back what the
 * reader kept. start_y4m_stream builds the reader, turns a failed thread or allocation into one
 * error line, and can wait for the header first.
 */
#include "y4m_stream_source.h"

#include <new>
#include <system_error>

#include "y4m_stream_reader.h"

namespace {

// The frames the reader kept, by number.
class SpoolFrames final : public Y4mFrames {
  public:
    // Holds the reader by reference; the owning Y4mStreamSource destroys converter_, and with it
    // this object, before reader_, since members go in reverse order of declaration.
    SpoolFrames(Y4mStreamReader& reader, int count) : reader_(reader), count_(count) {}
    int count() const override { return count_; }
    bool read(int frame, std::vector<uint8_t>& planes, std::string& error) override {
        return reader_.read(frame, planes, error);
    }

  private:
    Y4mStreamReader& reader_;
    int count_;
};

class Y4mStreamSource final : public FrameSource {
  public:
    Y4mStreamSource(std::unique_ptr<Y4mStreamReader> reader, std::string label)
        : reader_(std::move(reader)), label_(std::move(label)) {}

    // Failed leaves the switch and falls to the final return, as would any value outside the enum.
    State state() const override {
        switch (reader_->stage()) {
            case Y4mStreamReader::Stage::Header:
                return State::Opening;
            case Y4mStreamReader::Stage::Open:
                return State::Open;
            case Y4mStreamReader::Stage::Failed:
                break;
        }
        return State::Failed;
    }
    int width() const override { return reader_->header().width; }
    int height() const override { return reader_->header().height; }
    int frame_count() const override { return reader_->count(); }
    int rate() const override { return reader_->header().rate; }
    int scale() const override { return reader_->header().scale; }

    // With 5 frames arrived and the stream ended, frames 0 to 4 are Ready and frame 5 or later is
    // Never; before the end it would be Later.
    Arrival arrival(int frame) const override {
        // Once the stream has ended, no frame arrives any more: asked in
        // this order, the two answers agree.
        const bool ended = !reader_->ended().empty() || state() == State::Failed;
        if (frame < reader_->arrived()) return Arrival::Ready;
        return ended ? Arrival::Never : Arrival::Later;
    }

    Kept kept() const override {
        // Widened so the product is taken in 64 bits; before the header frame_bytes() is 0, so the
        // bytes kept read 0. With 10 frames of 3110400 bytes, 31104000.
        const long long frames = reader_->arrived();
        return {frames, frames * reader_->frame_bytes()};
    }

    const uint8_t* frame(int frame, HostLayout layout) override {
        // Out-of-range frames and a source not open give null without waiting.
        if (state() != State::Open || frame < 0 || frame >= frame_count()) return nullptr;
        // Returns once the frame is in or can no longer come; in the second case the converter's
        // read reports why.
        reader_->wait_for(frame);
        if (converter_ == nullptr) {
            // Header and count no longer change once Open, so they are read once here. A failed
            // allocation leaves converter_ null, so a later call tries again.
            converter_ = make_y4m_source(std::unique_ptr<Y4mFrames>(new (std::nothrow) SpoolFrames(
                                             *reader_, reader_->count())),
                                         reader_->header(), label_);
            if (converter_ == nullptr) {
                no_memory_ = true;
                return nullptr;
            }
        }
        return converter_->frame(frame, layout);
    }

    std::string last_error() const override {
        // The stream's failure outranks a memory failure and any conversion error.
        if (state() == State::Failed) return label_ + ": " + reader_->failure();
        if (no_memory_) return label_ + ": out of memory";
        return converter_ != nullptr ? converter_->last_error() : std::string();
    }

  private:
    std::unique_ptr<Y4mStreamReader> reader_;
    std::string label_;
    // The conversions of Y4mSource over the kept frames, made at the first frame.
    std::unique_ptr<FrameSource> converter_;
    bool no_memory_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> start_y4m_stream(FILE* stream, bool close_stream,
                                              const std::string& label, int count,
                                              std::function<void()> notice, bool wait,
                                              std::string& error) {
    std::unique_ptr<Y4mStreamReader> reader;
    // Both failures leave reader null; nothing else took the stream, so it is closed below when
    // asked.
    try {
        reader = std::make_unique<Y4mStreamReader>(stream, close_stream, count, std::move(notice));
    } catch (const std::system_error&) {
        error = label + ": cannot start a thread to read it";
    } catch (const std::bad_alloc&) {
        error = label + ": out of memory";
    }
    if (reader == nullptr) {
        if (close_stream) std::fclose(stream);
        return nullptr;
    }
    // Without `wait` the source comes back at once, Opening until the header arrives.
    if (wait && reader->wait_open() == Y4mStreamReader::Stage::Failed) {
        error = label + ": " + reader->failure();
        return nullptr;
    }
    std::unique_ptr<FrameSource> source(new (std::nothrow)
                                            Y4mStreamSource(std::move(reader), label));
    // On failure the null source is returned with this error line.
    if (source == nullptr) error = label + ": out of memory";
    return source;
}
