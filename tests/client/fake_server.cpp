/*
 * Implements the in-process fake server. start builds a named section sized for the largest
 * frames, an auto-reset event and a message-only window on its own thread, and writes the header
 * last. The window procedure finds the server through the pointer passed at window creation,
 * counts protocol messages and hands connect and request to the replaceable scripts. Those scripts
 * by default carve the slot tables, or fill a slot and then set the event. sync lines the test
 * thread up behind the window thread, and stop undoes start in reverse order.
 */
#include "fake_server.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "client/section_check.h"
#include "convert/conversion_plan.h"
#include "test_clip.h"

namespace {

constexpr char FAKE_CLASS[] = "vesk_client_test_fake_server";

// Polls every millisecond for at most 10 s; false means the condition never held in time.
bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

FakeServer::FakeServer() {
    // The default accepts every connect by carving for the asked format; the alignment argument is
    // ignored.
    on_connect = [](FakeServer& server, int32_t format, int32_t) { return server.carve(format); };
    // The event is set only after the slot holds the frame, so a client woken by it finds the
    // bytes in place.
    on_request = [](FakeServer& server, int32_t frame) {
        server.fill_slot(frame);
        SetEvent(server.event());
    };
}

FakeServer::~FakeServer() {
    stop();
}

uint8_t FakeServer::pattern(int32_t frame, uint32_t index) {
    // Example: frame 2, index 300 gives 62 + 2100 + 1 = 2163, which truncates to 115.
    return static_cast<uint8_t>(frame * 31u + index * 7u + (index >> 8));
}

bool FakeServer::start(const std::string& name, const FakeGeometry& geometry) {
    geometry_ = geometry;
    // The tables are reserved for three times buffer_count slots, so a later carve with more slots
    // still fits before the slot area.
    const uint32_t most_slots = 3u * static_cast<uint32_t>(geometry.buffer_count);
    const uint32_t tables = slot_offsets_offset_for(static_cast<uint32_t>(name.size()));
    const uint32_t slot_area = slot_area_offset_for(tables, most_slots);
    // Room for the largest frame of any format (YC48), rows rounded up to 128.
    slot_size_ = creation_slot_size(static_cast<uint32_t>(geometry.width),
                                    static_cast<uint32_t>(geometry.height));
    // The slot area holds buffer_count slots of slot_size_ bytes; carve later divides this same
    // space among its own slot count.
    section_size_ = slot_area + slot_size_ * static_cast<uint32_t>(geometry.buffer_count);

    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, section_size_,
                                  name.c_str());
    // An existing section of that name is refused rather than shared; the open handle is released
    // by stop.
    if (mapping_ == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    if (view_ == nullptr) return false;
    const std::string event_name = name + EVENT_NAME_SUFFIX;
    // The name is copied with its terminator, so a client can read the event name straight from
    // the section.
    std::memcpy(view_ + EVENT_NAME_OFFSET, event_name.c_str(), event_name.size() + 1);
    // Auto-reset and initially unsignalled: each SetEvent releases one wait.
    event_ = CreateEventA(nullptr, FALSE, FALSE, event_name.c_str());
    if (event_ == nullptr) return false;

    thread_ = std::thread([this] { run_window_thread(); });
    // window_ stays null when window creation failed, and start reports that as a failure.
    if (!wait_until([this] { return window_ready_.load(); }) || window_ == nullptr) return false;

    // The zeroed header leaves format at 0, which marks the section as not yet connected.
    SectionHeader header{};
    header.version = SECTION_VERSION;
    header.width = geometry.width;
    header.height = geometry.height;
    header.frame_count = geometry.frame_count;
    header.rate = geometry.rate;
    header.scale = geometry.scale;
    header.slot_count = geometry.buffer_count;
    header.slot_offsets_offset = static_cast<int32_t>(tables);
    header.frame_cells_offset = static_cast<int32_t>(
        frame_cells_offset_for(tables, static_cast<uint32_t>(geometry.buffer_count)));
    header.event_name_offset = EVENT_NAME_OFFSET;
    header.server_window = window_to_header(window_);
    std::memcpy(view_, &header, sizeof header);
    return true;
}

void FakeServer::run_window_thread() {
    // The class is registered once per process; later servers reuse it.
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true)) {
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.lpszClassName = FAKE_CLASS;
        RegisterClassExA(&window_class);
    }
    HWND window =
        CreateWindowExA(0, FAKE_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
    window_ = window;
    // Ready is set even on failure, so start does not wait the full 10 s.
    window_ready_ = true;
    if (window == nullptr) return;
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    // Reached after WM_FAKE_QUIT ends the loop; the window is destroyed on the thread that created
    // it.
    DestroyWindow(window);
}

LRESULT CALLBACK FakeServer::window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    auto* server = reinterpret_cast<FakeServer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages that arrive before WM_CREATE find no stored pointer and get default handling.
    if (server == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_SRV_CONNECT:
            ++server->connects;
            return server->on_connect(*server, static_cast<int32_t>(wParam),
                                      static_cast<int32_t>(lParam));
        case WM_SRV_REQUEST:
            ++server->requests;
            server->on_request(*server, static_cast<int32_t>(lParam));
            return 0;
        case WM_SRV_POSITION:
            ++server->positions;
            // Position messages are only counted and always answered -1.
            return -1;
        case WM_SRV_DISCONNECT:
            ++server->disconnects;
            return 0;
        case WM_FAKE_SYNC:
            server->syncs_ = static_cast<uint64_t>(lParam);
            return 0;
        case WM_FAKE_QUIT:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool FakeServer::sync() {
    // The ticket is shared by all servers, so each sync waits for a value no other call posted;
    // posts to one window are handled in order, so seeing it means earlier posts were handled.
    static std::atomic<uint64_t> ticket{0};
    const uint64_t mine = ++ticket;
    if (!PostMessageA(window_, WM_FAKE_SYNC, 0, static_cast<LPARAM>(mine))) return false;
    return wait_until([this, mine] { return syncs_.load() == mine; });
}

LRESULT FakeServer::carve(int32_t format) {
    SectionHeader* header = this->header();
    // A code the table does not have is refused, as the server refuses it.
    const FormatInfo* row = find_format(format);
    // A second connect after a carve is refused with 0, as is an unknown format.
    if (row == nullptr || header->format != 0) return 0;
    const int32_t pitch = geometry_.width * row->pitch_unit;
    const uint32_t slots = static_cast<uint32_t>(geometry_.buffer_count * row->multiplier);
    const uint32_t tables = static_cast<uint32_t>(header->slot_offsets_offset);
    const uint32_t cells = frame_cells_offset_for(tables, slots);
    const uint32_t area = slot_area_offset_for(tables, slots);
    // Example: buffer_count 2 and multiplier 2 give 4 slots, each half of slot_size_.
    const uint32_t size = slot_size_ * static_cast<uint32_t>(geometry_.buffer_count) / slots;
    auto* offsets = reinterpret_cast<int32_t*>(view_ + tables);
    auto* cell = reinterpret_cast<volatile LONG*>(view_ + cells);
    for (uint32_t i = 0; i < slots; ++i) {
        offsets[i] = static_cast<int32_t>(area + i * size);
        // The cells are emptied before the format is published below, so a client never sees a
        // stale frame number.
        InterlockedExchange(&cell[i], EMPTY_FRAME_CELL);
    }
    header->frame_cells_offset = static_cast<int32_t>(cells);
    header->format = format;
    header->pitch = pitch;
    header->slot_count = static_cast<int32_t>(slots);
    return format;
}

void FakeServer::fill_slot(int32_t frame) {
    const SectionHeader* header = this->header();
    // Example: frame 5 with 4 slots lands in slot 1.
    const uint32_t slot = static_cast<uint32_t>(frame) % static_cast<uint32_t>(header->slot_count);
    auto* cells = reinterpret_cast<volatile LONG*>(view_ + header->frame_cells_offset);
    const auto* offsets = reinterpret_cast<const int32_t*>(view_ + header->slot_offsets_offset);
    const uint32_t bytes = slot_frame_bytes(header->format, header->pitch, header->height);
    // The cell is empty while the bytes are written and names the frame only afterwards, so a
    // reader never pairs the number with half-written data.
    InterlockedExchange(&cells[slot], EMPTY_FRAME_CELL);
    uint8_t* destination = view_ + offsets[slot];
    for (uint32_t i = 0; i < bytes; ++i) destination[i] = pattern(frame, i);
    InterlockedExchange(&cells[slot], frame);
}

void FakeServer::stop() {
    // Format 0 tells clients the server has gone, and setting the event wakes any waiting client.
    if (view_ != nullptr) header()->format = 0;
    if (event_ != nullptr) SetEvent(event_);
    if (thread_.joinable()) {
        // The quit message is posted only when the window exists; otherwise the thread has already
        // returned.
        if (window_ != nullptr) PostMessageA(window_, WM_FAKE_QUIT, 0, 0);
        thread_.join();
    }
    window_ = nullptr;
    if (event_ != nullptr) CloseHandle(event_);
    event_ = nullptr;
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_ != nullptr) CloseHandle(mapping_);
    mapping_ = nullptr;
}
