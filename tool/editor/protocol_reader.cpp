// The tool's own client of the protocol, for every format. It is a client
// like any other: it goes through the same checked open and request as the
// plug-ins, and only the copy is its own. It also lends frames in their
// slots, so that a mapping to YUV4MPEG2 reads each slot once instead of
// copying it out first (the plug-ins must copy: their host hands them a
// buffer).
#include "client/client_handle.h"
#include "frame_readers.h"
#include "open_failure_text.h"

namespace {

class ProtocolReader final : public FrameReader {
  public:
    explicit ProtocolReader(int32_t format) : format_(format) {}
    ~ProtocolReader() override { client_close(handle_); }

    bool open(const std::string& path, std::string& error) override {
        ClientOpenFailure failure;
        handle_ = client_open_format(path.c_str(), format_, &failure);
        if (handle_ == nullptr) {
            error = open_failure_text(path, format_, failure);
            return false;
        }
        info_.width = handle_->width;
        info_.height = handle_->height;
        info_.pitch = handle_->pitch;
        info_.frame_count = handle_->frame_count;
        info_.rate = handle_->rate;
        info_.scale = handle_->scale;
        info_.frame_bytes = handle_->frame_bytes;
        return true;
    }

    const ClipInfo& info() const override { return info_; }

    bool read(int32_t frame, uint8_t* buffer) override {
        return client_read_frame(handle_, frame, buffer, info_.frame_bytes);
    }

    bool lends_frames() const override { return true; }

    bool lend(int32_t frame, const std::function<void(const uint8_t*)>& use) override {
        return client_use_frame(
            handle_, frame,
            [](const uint8_t* slot, void* context) {
                (*static_cast<const std::function<void(const uint8_t*)>*>(context))(slot);
            },
            const_cast<std::function<void(const uint8_t*)>*>(&use));
    }

  private:
    int32_t format_;
    ClientHandle* handle_ = nullptr;
    ClipInfo info_;
};

}  // namespace

std::unique_ptr<FrameReader> make_protocol_reader(int32_t format) {
    return std::make_unique<ProtocolReader>(format);
}
