// A client that speaks the serving section's protocol directly, without the
// input plug-in: it opens the section and the event by name, connects with
// any format and alignment, posts requests and positions, waits on the event
// and copies slots. Tests use it to see exactly what the server publishes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/section_layout.h"

class ProtocolClient {
  public:
    enum class ReadResult {
        ok,           // the slot held the frame before and after the copy
        refused,      // not connected (format 0) or a frame outside the clip
        not_posted,   // the message could not be posted (the window is gone)
        timed_out,    // no wake-up within the client's time-out
        missing,      // woken, but the frame cell does not hold the frame
        overwritten,  // the slot changed while it was copied
    };

    ProtocolClient() = default;
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // Opens the section named after the file part of `path` and its event.
    // Fails on a version other than 2 or a client already connected.
    bool open(const std::string& path);
    // WM_SRV_CONNECT by SendMessageTimeoutA; true when the server answers the format.
    bool connect(int32_t format, int32_t alignment);
    // Reads frame k as a client does; on ok, `out` holds the bytes the
    // converter wrote (the rows at the pitch, and the chroma planes for YV12).
    ReadResult read(int32_t frame, std::vector<uint8_t>* out, bool* waited = nullptr);
    bool post_disconnect();
    // A message the server does not handle, only to wake its thread.
    bool knock();
    // Waits on the event without a request of its own.
    DWORD wait_event(DWORD milliseconds);
    void close();

    const SectionHeader& header() const { return *header_; }
    // Why the last open failed.
    const std::string& error() const { return error_; }
    int32_t live_format() const;
    // Bytes of one converted frame in a slot.
    size_t frame_bytes() const;

  private:
    LONG cell(uint32_t index) const;
    bool fail(const std::string& what);

    std::string error_;
    HANDLE mapping_ = nullptr;
    HANDLE event_ = nullptr;
    uint8_t* view_ = nullptr;
    const SectionHeader* header_ = nullptr;
    HWND window_ = nullptr;
    int32_t format_ = 0;
    int32_t pitch_ = 0;
    int32_t height_ = 0;
    int32_t frame_count_ = 0;
    int32_t slot_offsets_offset_ = 0;
    int32_t frame_cells_offset_ = 0;
};

const char* read_result_name(ProtocolClient::ReadResult result);
