// A stand-in server inside the test process: a hand-made serving section, its
// event and a message-only window on a thread of its own whose window
// procedure counts every message and runs a script. It lets a test see each
// message a client sends and shape what the client finds in the section.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/section_layout.h"
#include "scratch_files.h"

struct FakeGeometry {
    int32_t width = 64;
    int32_t height = 16;
    int32_t frame_count = 40;
    int32_t rate = 30000;
    int32_t scale = 1001;
    int32_t buffer_count = 2;  // YC48-sized buffers; a connect makes multiplier x as many slots
};

class FakeServer {
  public:
    // What the window procedure does; each may be replaced before start().
    std::function<LRESULT(FakeServer&, int32_t format, int32_t alignment)> on_connect;
    std::function<void(FakeServer&, int32_t frame)> on_request;

    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Creates the section `name` (and `name`.evt), writes an unconnected
    // header and starts the window thread. False when anything failed.
    bool start(const std::string& name, const FakeGeometry& geometry);
    // The server's teardown: format 0, event set, window gone, section released.
    void stop();
    // Waits until every message posted from this thread before the call has
    // been handled; false after 10 s.
    bool sync();

    // The carving a real server does on an accepted connect: tables and slots
    // for the format, every cell -1, then format, pitch and slot count.
    LRESULT carve(int32_t format);
    // Puts frame `frame` into its slot the way the serving loop does.
    void fill_slot(int32_t frame);
    // Expected content of byte `index` of frame `frame` in a slot.
    static uint8_t pattern(int32_t frame, uint32_t index);

    uint8_t* view() const { return view_; }
    SectionHeader* header() const { return reinterpret_cast<SectionHeader*>(view_); }
    uint32_t section_size() const { return section_size_; }
    HANDLE event() const { return event_; }
    HWND window() const { return window_; }
    uint32_t slot_size() const { return slot_size_; }

    std::atomic<int> connects{0}, requests{0}, positions{0}, disconnects{0};

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void run_window_thread();

    FakeGeometry geometry_;
    HANDLE mapping_ = nullptr;
    HANDLE event_ = nullptr;
    uint8_t* view_ = nullptr;
    uint32_t section_size_ = 0;
    uint32_t slot_size_ = 0;
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> window_ready_{false};
    std::atomic<uint64_t> syncs_{0};
    std::thread thread_;
};

// Messages of the fake server's own control, beyond the protocol's.
constexpr UINT WM_FAKE_SYNC = WM_APP + 40;
constexpr UINT WM_FAKE_QUIT = WM_APP + 41;

// A section name no other test run uses.
inline std::string unique_section_name(const char* stem) {
    return test_support::unique_file_name(stem, ".avu");
}
