// The contract between the server and its clients: the serving section's
// header, its layout computations, the window messages and the constants both
// sides share. Every position in the section is a byte offset from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format_table.h"
#include "win32.h"

// ---- Window messages (wParam, lParam, result) ---------------------------
constexpr UINT WM_SRV_CONNECT = WM_APP + 2;     // format code, alignment -> format code or 0
constexpr UINT WM_SRV_REQUEST = WM_APP + 3;     // 0, frame -> slot offset or 0
constexpr UINT WM_SRV_POSITION = WM_APP + 4;    // 0, frame -> -1
constexpr UINT WM_SRV_DISCONNECT = WM_APP + 5;  // 0, 0 -> 0
static_assert(WM_SRV_CONNECT == 0x8002 && WM_SRV_DISCONNECT == 0x8005);
// Beside the four: posted once by a client that holds the client mutex (below),
// right after its connect was accepted, to say that the mutex's holder is the
// connected client. Only then does the server watch the mutex: a client that
// holds it only while it probes, refused because another is connected, must
// never be taken for the connected one. A server that does not know the
// message passes it to DefWindowProcA, which answers 0 and does nothing.
constexpr UINT WM_SRV_WATCH = WM_APP + 6;  // 0, 0 -> 0

// ---- Constants ------------------------------------------------------------
constexpr int32_t SECTION_VERSION = 2;
constexpr int32_t EVENT_NAME_OFFSET = 128;
constexpr char EVENT_NAME_SUFFIX[] = ".evt";
// The client's liveness mutex: the server creates it, unowned, under the
// section name followed by this suffix; a client that takes it before its
// connect, holds it while connected and says so with WM_SRV_WATCH lets the
// server see it die. A client that never takes it is served as before.
constexpr char CLIENT_MUTEX_SUFFIX[] = ".cli";
// Room for the longest client mutex name, its zero included: a section name
// of up to 259 characters of at most two bytes each, and the suffix.
constexpr size_t CLIENT_MUTEX_NAME_CAPACITY = 518 + sizeof CLIENT_MUTEX_SUFFIX;
// The client mutex's name for the section `section_name`, written into
// `name`; false (and `name` empty) when it does not fit.
inline bool client_mutex_name(const char* section_name, char (&name)[CLIENT_MUTEX_NAME_CAPACITY]) {
    const size_t length = std::strlen(section_name);
    name[0] = '\0';
    if (length + sizeof CLIENT_MUTEX_SUFFIX > sizeof name) return false;
    std::memcpy(name, section_name, length);
    std::memcpy(name + length, CLIENT_MUTEX_SUFFIX, sizeof CLIENT_MUTEX_SUFFIX);
    return true;
}
constexpr int32_t EMPTY_FRAME_CELL = -1;
constexpr DWORD CLIENT_TIMEOUT_MS = 10000;
constexpr int32_t MIN_BUFFER_COUNT = 1;
constexpr int32_t MAX_BUFFER_COUNT = 32;

// ---- Header ----------------------------------------------------------------
// Written by the server only; a client reads it.
struct SectionHeader {
    int32_t version;      // always SECTION_VERSION
    int32_t format;       // connected client's format code; 0 while waiting and after the run
    int32_t width;        // frame width in pixels
    int32_t height;       // frame height in rows
    int32_t pitch;        // bytes between slot rows (luma rows for YV12); 0 before a connect
    int32_t frame_count;  // number of frames
    int32_t rate;         // frame rate numerator
    int32_t scale;        // frame rate denominator
    int32_t slot_count;   // N at open, n after a connect
    int32_t frame_cells_offset;   // offset of the frame-cell table
    int32_t slot_offsets_offset;  // offset of the slot-offset table
    int32_t event_name_offset;    // always EVENT_NAME_OFFSET
    int64_t server_window;        // the 32-bit window handle, sign-extended
};
static_assert(sizeof(SectionHeader) == 56);
static_assert(offsetof(SectionHeader, version) == 0);
static_assert(offsetof(SectionHeader, format) == 4);
static_assert(offsetof(SectionHeader, width) == 8);
static_assert(offsetof(SectionHeader, height) == 12);
static_assert(offsetof(SectionHeader, pitch) == 16);
static_assert(offsetof(SectionHeader, frame_count) == 20);
static_assert(offsetof(SectionHeader, rate) == 24);
static_assert(offsetof(SectionHeader, scale) == 28);
static_assert(offsetof(SectionHeader, slot_count) == 32);
static_assert(offsetof(SectionHeader, frame_cells_offset) == 36);
static_assert(offsetof(SectionHeader, slot_offsets_offset) == 40);
static_assert(offsetof(SectionHeader, event_name_offset) == 44);
static_assert(offsetof(SectionHeader, server_window) == 48);

// The window handle as the header stores it, and back.
inline int64_t window_to_header(HWND window) {
    return static_cast<int64_t>(static_cast<int32_t>(reinterpret_cast<intptr_t>(window)));
}
inline HWND window_from_header(int64_t stored) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(stored)));
}

// ---- Layout computations ----------------------------------------------------
// The layout is defined in 32 bits. It is computed in 64 here, and
// section_size_for (section_size.h) refuses every export whose section would
// not fit in 32 bits, so every offset and size a served section holds is the
// same in both.
constexpr uint64_t round_up_128(uint64_t x) {
    return (x + 127u) & ~uint64_t{127};
}

// T: the first multiple of 128 at or after the end of the event name, which
// ends at 128 + name_length + 5 (".evt" and its zero byte).
constexpr uint32_t slot_offsets_offset_for(uint32_t name_length) {
    return (name_length + 260u) & ~127u;
}
// C: after the slot-offset table of `slot_count` entries at T.
constexpr uint64_t frame_cells_offset_for(uint64_t slot_offsets_offset, uint64_t slot_count) {
    return round_up_128(slot_offsets_offset + 4u * slot_count);
}
// D: after both tables of `slot_count` entries, the first at T.
constexpr uint64_t slot_area_offset_for(uint64_t slot_offsets_offset, uint64_t slot_count) {
    return round_up_128(frame_cells_offset_for(slot_offsets_offset, slot_count) + 4u * slot_count);
}
// S: one YC48 frame with rows rounded up to 128 bytes, plus 384 bytes.
constexpr uint64_t creation_slot_row(uint64_t width) {
    return round_up_128(6u * width);
}
constexpr uint64_t creation_slot_size(uint64_t width, uint64_t height) {
    return creation_slot_row(width) * height + 384u;
}
