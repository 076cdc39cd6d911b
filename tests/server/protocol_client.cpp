/*
 * A client for the server's named shared section. open maps the section by the file part of a
 * path, checks the header version, opens the wake-up event and finds the server window. connect
 * asks that window for a format with a synchronous message, then caches the geometry the header
 * holds. read sends either a position or a request message, waits on the event when needed and
 * copies one slot, checking the frame cell before and after the copy. close releases the event,
 * view and mapping, and the destructor runs it, so open must come before connect and connect
 * before read.
 */
#include "protocol_client.h"

#include <cstring>

#include "convert/conversion_plan.h"

ProtocolClient::~ProtocolClient() {
    close();
}

bool ProtocolClient::fail(const std::string& what) {
    error_ = what + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

bool ProtocolClient::open(const std::string& path) {
    // Only the file part names the section, and both separators count: "dir\out.avu" and
    // "dir/out.avu" both give "out.avu".
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    mapping_ = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
    if (mapping_ == nullptr) return fail("no section " + name);
    view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    if (view_ == nullptr) return fail("no view");
    header_ = reinterpret_cast<const SectionHeader*>(view_);
    if (header_->version != SECTION_VERSION)
        return fail("version " + std::to_string(header_->version));
    // The event's name is a string stored inside the section at an offset the header gives.
    const char* event_name = reinterpret_cast<const char*>(view_ + header_->event_name_offset);
    event_ = OpenEventA(SYNCHRONIZE, FALSE, event_name);
    if (event_ == nullptr) return fail(std::string("no event ") + event_name);
    window_ = window_from_header(header_->server_window);
    // A nonzero format in the header means another client is already connected, so this one gives
    // up.
    if (live_format() != 0) return fail("a client is connected already");
    return true;
}

bool ProtocolClient::connect(int32_t format, int32_t alignment) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(window_, WM_SRV_CONNECT, static_cast<WPARAM>(format),
                            static_cast<LPARAM>(alignment), SMTO_NORMAL, CLIENT_TIMEOUT_MS,
                            &result) == 0)
        return false;
    // The server echoes the code when it accepts. A result of 0 is refused even when asked for,
    // because 0 in the header means nobody is connected.
    if (static_cast<int32_t>(result) != format || format == 0) return false;
    // These values are copied only after an accepted connect, and read and frame_bytes use the
    // copies. The format and slot count are loaded from the live header each time instead.
    format_ = header_->format;
    pitch_ = header_->pitch;
    height_ = header_->height;
    frame_count_ = header_->frame_count;
    slot_offsets_offset_ = header_->slot_offsets_offset;
    frame_cells_offset_ = header_->frame_cells_offset;
    return format_ == format;
}

int32_t ProtocolClient::live_format() const {
    // The server process writes this field, so the value is loaded atomically rather than taken
    // from the cached format_.
    return __atomic_load_n(&header_->format, __ATOMIC_SEQ_CST);
}

LONG ProtocolClient::cell(uint32_t index) const {
    const auto* cells = reinterpret_cast<const LONG*>(view_ + frame_cells_offset_);
    return __atomic_load_n(&cells[index], __ATOMIC_SEQ_CST);
}

size_t ProtocolClient::frame_bytes() const {
    const size_t rows = static_cast<size_t>(height_) * static_cast<size_t>(pitch_);
    // YV12 adds two chroma planes of a quarter each. For example, pitch 40 and height 6 give 240 +
    // 120 = 360 bytes.
    if (format_ == FORMAT_YV12 || format_ == FORMAT_YV12_INTERLACED) return rows + rows / 2;
    return rows;
}

ProtocolClient::ReadResult ProtocolClient::read(int32_t frame, std::vector<uint8_t>* out,
                                                bool* waited) {
    if (waited != nullptr) *waited = false;
    if (live_format() == 0) return ReadResult::refused;
    // The unsigned comparison also rejects negative frames, since -1 becomes 4294967295.
    if (static_cast<uint32_t>(frame) >= static_cast<uint32_t>(frame_count_))
        return ReadResult::refused;
    const uint32_t slot_count =
        static_cast<uint32_t>(__atomic_load_n(&header_->slot_count, __ATOMIC_SEQ_CST));
    // Frames map to slots round-robin: frame 7 with 3 slots lands in slot 1.
    const uint32_t index = static_cast<uint32_t>(frame) % slot_count;
    // If the slot already holds the frame, the server only learns the position and nothing waits.
    // Otherwise the frame is requested and the event must fire first.
    if (cell(index) == frame) {
        if (!PostMessageA(window_, WM_SRV_POSITION, 0, frame)) return ReadResult::not_posted;
    } else {
        if (!PostMessageA(window_, WM_SRV_REQUEST, 0, frame)) return ReadResult::not_posted;
        if (waited != nullptr) *waited = true;
        if (WaitForSingleObject(event_, CLIENT_TIMEOUT_MS) != WAIT_OBJECT_0)
            return ReadResult::timed_out;
        if (cell(index) != frame) return ReadResult::missing;
    }
    const auto* offsets = reinterpret_cast<const int32_t*>(view_ + slot_offsets_offset_);
    const uint8_t* slot = view_ + offsets[index];
    out->assign(slot, slot + frame_bytes());
    // Checking the cell again after the copy catches the server reusing the slot while it was
    // being copied.
    return cell(index) == frame ? ReadResult::ok : ReadResult::overwritten;
}

bool ProtocolClient::post_disconnect() {
    return PostMessageA(window_, WM_SRV_DISCONNECT, 0, 0) != 0;
}

bool ProtocolClient::knock() {
    return PostMessageA(window_, WM_NULL, 0, 0) != 0;
}

DWORD ProtocolClient::wait_event(DWORD milliseconds) {
    return WaitForSingleObject(event_, milliseconds);
}

void ProtocolClient::close() {
    // Each handle is nulled after release, so a later close, or the destructor after an explicit
    // close, does nothing more. The view is unmapped before the mapping is closed.
    if (event_ != nullptr) CloseHandle(event_);
    event_ = nullptr;
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    header_ = nullptr;
    if (mapping_ != nullptr) CloseHandle(mapping_);
    mapping_ = nullptr;
}

const char* read_result_name(ProtocolClient::ReadResult result) {
    switch (result) {
        case ProtocolClient::ReadResult::ok:
            return "ok";
        case ProtocolClient::ReadResult::refused:
            return "refused";
        case ProtocolClient::ReadResult::not_posted:
            return "not posted";
        case ProtocolClient::ReadResult::timed_out:
            return "timed out";
        case ProtocolClient::ReadResult::missing:
            return "missing";
        case ProtocolClient::ReadResult::overwritten:
            return "overwritten";
    }
    return "?";
}
