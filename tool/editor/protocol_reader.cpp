// The tool's own client of the protocol, for every format. It is a client
// like any other: it goes through the same checked open and request as the
// plug-ins, and only the copy is its own. It also lends frames in their
// slots, so that a mapping to YUV4MPEG2 reads each slot once instead of
// copying it out first (the plug-ins must copy: their host hands them a
// buffer).
#include <cctype>
#include <cstring>

#include "client/client_handle.h"
#include "frame_readers.h"
#include "tool/platform/host_platform.h"

namespace {

std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The client's reason, said to the user.
std::string describe_failure(const std::string& path, int32_t format,
                             const ClientOpenFailure& failure) {
    const FormatInfo* info = find_format(format);
    const std::string name = upper_case(info != nullptr ? info->read_name : "?");
    switch (failure.error) {
        case ClientOpenError::NoServingRun: {
            // The platform may know more: a name held by another user.
            const std::string refusal = last_name_refusal();
            return !refusal.empty() ? refusal
                                    : "cannot open " + path + ": no serving run under that name";
        }
        case ClientOpenError::NotAServingRun:
            return "cannot open " + path +
                   ": the section under that name is not a serving run (it failed the checks)";
        case ClientOpenError::CannotMap:
            return "cannot open " + path +
                   ": this process cannot map the serving section (it is larger than the "
                   "address space the process has free)";
        case ClientOpenError::ClientConnected:
            return "cannot open " + path + ": another client is already connected";
        case ClientOpenError::ServerEnded:
            return "cannot open " + path + ": the serving run has ended";
        case ClientOpenError::NoAnswer:
            return "cannot open " + path + ": the server did not answer the connect in " +
                   std::to_string(CLIENT_TIMEOUT_MS / 1000) + " s";
        case ClientOpenError::FormatRefused:
            switch (failure.geometry) {
                case GeometryFault::OddWidth:
                    return "the server refused " + path + ": " + name +
                           " needs an even width; this clip is " + std::to_string(failure.width) +
                           " pixels wide";
                case GeometryFault::OddHeight:
                    return "the server refused " + path + ": " + name +
                           " needs an even height; this clip is " + std::to_string(failure.height) +
                           " pixels high";
                case GeometryFault::None:
                    break;
            }
            return "the server refused " + path + " for " + name;
        case ClientOpenError::NoMemory:
            return "cannot open " + path + ": out of memory";
        case ClientOpenError::None:
            break;
    }
    return "cannot open " + path;
}

class ProtocolReader final : public FrameReader {
  public:
    explicit ProtocolReader(int32_t format) : format_(format) {}
    ~ProtocolReader() override { client_close(handle_); }

    bool open(const std::string& path, std::string& error) override {
        ClientOpenFailure failure;
        handle_ = client_open_format(path.c_str(), format_, &failure);
        if (handle_ == nullptr) {
            error = describe_failure(path, format_, failure);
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
