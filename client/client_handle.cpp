#include "client_handle.h"

#include <atomic>
#include <cstring>

#include "common/slot_write_counters.h"
#include "header_arrival.h"
#include "vesk_win32_ext.h"
#include "section_check.h"
#include "server_wait.h"

namespace {

// The bytes the view maps from its base on; 0 when the system cannot say.
uint32_t mapped_size_of(const void* view) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(view, &info, sizeof info) == 0) return 0;
    if (info.State != MEM_COMMIT || info.BaseAddress != view) return 0;
    // A section never exceeds 32 bits, but the view of one that nearly does
    // is rounded up to whole pages, to 4 GiB: nothing past the first 32 bits
    // is ever looked at, so a larger region counts as that much.
    return info.RegionSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(info.RegionSize);
}

// Refuses a server that already serves a client, then asks it for the format.
ClientOpenError connect_to_server(ClientHandle* handle, int32_t format) {
    const auto* header = reinterpret_cast<const volatile SectionHeader*>(handle->view);
    EnterCriticalSection(&handle->lock);
    if (header->format != 0) {
        LeaveCriticalSection(&handle->lock);
        return ClientOpenError::ClientConnected;
    }
    handle->server_window = window_from_header(header->server_window);
    DWORD_PTR result = 0;
    const LRESULT answered =
        SendMessageTimeoutA(handle->server_window, WM_SRV_CONNECT, static_cast<WPARAM>(format), 0,
                            SMTO_NORMAL, CLIENT_TIMEOUT_MS, &result);
    // Anything but a time-out means the window is gone: the run ended.
    const bool timed_out = answered == 0 && GetLastError() == ERROR_TIMEOUT;
    // A connect not answered in time may still be handled late, and the
    // server would then wait for a client that gave up. A server with a
    // client mutex ignores a disconnect before a connect, so telling it is
    // safe; a server without one is not told.
    if (timed_out && handle->liveness.held != 0)
        PostMessageA(handle->server_window, WM_SRV_DISCONNECT, 0, 0);
    LeaveCriticalSection(&handle->lock);
    if (answered == 0) return timed_out ? ClientOpenError::NoAnswer : ClientOpenError::ServerEnded;
    return result != 0 ? ClientOpenError::None : ClientOpenError::FormatRefused;
}

// Why the server refused `format`, as far as the clip's size tells: read
// from the header as it is now, for the message only.
void explain_refusal(const ClientHandle* handle, int32_t format, ClientOpenFailure* failure) {
    const auto* header = reinterpret_cast<const volatile SectionHeader*>(handle->view);
    failure->width = header->width;
    failure->height = header->height;
    if (const FormatInfo* info = find_format(format))
        failure->geometry = geometry_fault(*info, failure->width, failure->height);
}

// What the handle keeps, copied from the checked snapshot rather than read
// again from the section, which the server may change meanwhile.
void take_connected_layout(ClientHandle* handle, const CheckedSection& checked) {
    const SectionHeader& header = checked.header;
    handle->width = header.width;
    handle->height = header.height;
    handle->pitch = header.pitch;
    handle->frame_count = header.frame_count;
    handle->rate = header.rate;
    handle->scale = header.scale;
    handle->slot_offsets =
        reinterpret_cast<volatile int32_t*>(handle->view + header.slot_offsets_offset);
    handle->frame_cells = reinterpret_cast<LONG*>(handle->view + header.frame_cells_offset);
    handle->frame_bytes = checked.frame_bytes;
    handle->slot_alignment = checked.slot_alignment;
    handle->table_capacity = checked.table_capacity;
    handle->write_counters =
        find_write_counters(handle->view, handle->mapped_size, header, &handle->counter_capacity);
    handle->format = header.format;  // last: a nonzero format marks the handle connected
}

}  // namespace

LPCSTR section_name_of(LPCSTR path) {
    return PathFindFileNameA(path);
}

ClientHandle* client_open_format(LPCSTR path, int32_t format, ClientOpenFailure* failure) {
    ClientOpenFailure ignored;
    if (failure == nullptr) failure = &ignored;
    *failure = ClientOpenFailure{};
    // Every way out below: the reason, and everything acquired released.
    const auto fail = [failure](ClientHandle* handle, ClientOpenError error) -> ClientHandle* {
        failure->error = error;
        client_close(handle);
        return nullptr;
    };
    if (path == nullptr) return fail(nullptr, ClientOpenError::NoServingRun);
    const LPCSTR name = section_name_of(path);
    if (name == nullptr || name[0] == '\0') return fail(nullptr, ClientOpenError::NoServingRun);
    auto* handle = static_cast<ClientHandle*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ClientHandle)));
    if (handle == nullptr) return fail(nullptr, ClientOpenError::NoMemory);
    InitializeCriticalSection(&handle->lock);

    handle->mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (handle->mapping == nullptr) return fail(handle, ClientOpenError::NoServingRun);
    handle->view = static_cast<uint8_t*>(MapViewOfFile(handle->mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (handle->view == nullptr) return fail(handle, ClientOpenError::CannotMap);
    handle->mapped_size = mapped_size_of(handle->view);
    // A section whose server is still writing its header is waited for,
    // briefly; one that never shows a serving run's header is not vesk's.
    if (wait_for_header(handle->view, handle->mapped_size) != HeaderArrival::Whole)
        return fail(handle, ClientOpenError::NotAVeskSection);
    char event_name[EVENT_NAME_CAPACITY];
    if (!check_unconnected_section(handle->view, handle->mapped_size, event_name))
        return fail(handle, ClientOpenError::NotAServingRun);
    handle->event = OpenEventA(SYNCHRONIZE, FALSE, event_name);
    // A whole section without its event: the server closed the event as it
    // tore the run down, and only a client's view keeps the section.
    if (handle->event == nullptr) return fail(handle, ClientOpenError::ServerEnded);
    if (keeper_take(&handle->liveness, name) == LivenessTake::busy)
        return fail(handle, ClientOpenError::ClientConnected);
    const ClientOpenError connected = connect_to_server(handle, format);
    if (connected == ClientOpenError::FormatRefused) explain_refusal(handle, format, failure);
    if (connected != ClientOpenError::None) return fail(handle, connected);
    CheckedSection checked;
    if (!check_connected_section(handle->view, handle->mapped_size, format, &checked)) {
        // The server took the connect: tell it this client is gone.
        PostMessageA(handle->server_window, WM_SRV_DISCONNECT, 0, 0);
        return fail(handle, ClientOpenError::NotAServingRun);
    }
    take_connected_layout(handle, checked);
    // Now the mutex's holder is the connected client: the server may watch it.
    if (handle->liveness.held != 0) PostMessageA(handle->server_window, WM_SRV_WATCH, 0, 0);
    return handle;
}

namespace {

// The address of a slot, its offset checked; null for an offset off the
// mapping or off the slot's alignment (the frame is read with typed loads).
const uint8_t* slot_address(const ClientHandle* handle, uint32_t slot) {
    // The offset is read once, checked and used as read.
    const uint32_t offset = slot_offset_of(handle->slot_offsets[slot]);
    if (!slot_fits(offset, handle->frame_bytes, handle->slot_alignment, handle->mapped_size))
        return nullptr;
    return handle->view + offset;
}

int32_t frame_in_cell(const ClientHandle* handle, uint32_t slot) {
    return load_frame_cell(&handle->frame_cells[slot]);
}

// The time left of a read that began at `start`, 0 once CLIENT_TIMEOUT_MS passed.
DWORD time_left(DWORD start) {
    const DWORD waited = GetTickCount() - start;  // unsigned: right across the tick wrap
    return waited >= CLIENT_TIMEOUT_MS ? 0 : CLIENT_TIMEOUT_MS - waited;
}

// Asks the server for the frame and waits for its signal, the request way,
// until the cell holds the frame or the read's time is up. The wake-up alone
// proves nothing: with two threads reading one handle, or a signal left from
// an earlier request, the slot may hold another frame by the time this
// thread looks, and the frame is then asked for again. A server that ended
// refuses the next request (the window is gone or the format reads 0).
const uint8_t* request_and_wait(ClientHandle* handle, uint32_t slot, int32_t frame, DWORD start) {
    for (;;) {
        const DWORD left = time_left(start);
        if (left == 0) return nullptr;
        const auto* header = reinterpret_cast<const volatile SectionHeader*>(handle->view);
        if (header->format == 0) return nullptr;
        EnterCriticalSection(&handle->lock);
        if (!PostMessageA(handle->server_window, WM_SRV_REQUEST, 0, static_cast<LPARAM>(frame))) {
            LeaveCriticalSection(&handle->lock);
            return nullptr;
        }
        const DWORD waited = wait_for_server(handle->event, handle->server_window, left);
        LeaveCriticalSection(&handle->lock);
        if (waited != WAIT_OBJECT_0) return nullptr;
        if (frame_in_cell(handle, slot) == frame) return slot_address(handle, slot);
    }
}

// The slot that `frame` lives in, or false when the request is refused.
bool slot_of_request(const ClientHandle* handle, int32_t frame, uint32_t* slot) {
    if (handle == nullptr || handle->view == nullptr || handle->format == 0) return false;
    const auto* header = reinterpret_cast<const volatile SectionHeader*>(handle->view);
    if (header->format == 0) return false;
    if (static_cast<uint32_t>(frame) >= static_cast<uint32_t>(handle->frame_count)) return false;
    const uint32_t slots = live_slot_count(handle->view, handle->table_capacity);
    if (slots == 0) return false;
    *slot = static_cast<uint32_t>(frame) % slots;
    return true;
}

uint32_t* write_counter_of(const ClientHandle* handle, uint32_t slot) {
    return handle->write_counters != nullptr && slot < handle->counter_capacity
               ? &handle->write_counters[slot]
               : nullptr;
}

// Asks the system to bring one slot of this process's view into memory in one
// call: a first read of each page through this view otherwise takes a fault
// of its own. A system that cannot is not asked again.
void prepare_slot(ClientHandle* handle, uint32_t slot) {
    const uint8_t* data = slot_address(handle, slot);
    if (data == nullptr) return;
    WIN32_MEMORY_RANGE_ENTRY range;
    range.VirtualAddress = const_cast<uint8_t*>(data);
    range.NumberOfBytes = handle->frame_bytes;
    if (!vesk_prefetch_virtual_memory(1, &range))
        InterlockedExchange(&handle->prepared_slots, LONG{INT32_MAX});
}

// A slot is prepared the first time a reader reaches it in the ring's order,
// not the whole section before the first frame, which would hold that frame
// back. A reader that jumps ahead prepares only the slot it reads: the ones
// it passed over (slots of a large clip can be a hundred megabytes each) are
// left to the faults of a reader that comes back for them. Readers on several
// threads never take the same slot twice.
void prepare_slots_through(ClientHandle* handle, uint32_t slot) {
    LONG prepared = handle->prepared_slots;
    while (static_cast<uint32_t>(prepared) <= slot) {
        const LONG end = static_cast<LONG>(slot + 1);
        const LONG seen = InterlockedCompareExchange(&handle->prepared_slots, end, prepared);
        if (seen == prepared) {
            prepare_slot(handle, slot);
            return;
        }
        prepared = seen;
    }
}

// Lets `use` read the slot and tells whether all it read was `frame`: a
// sequence lock. The server makes the slot's write counter odd before it
// touches the cell or the slot and even again after both, so the same even
// value before and after `use` means no rewrite began or ended meanwhile, and
// the cell read in between says which frame the slot held all along. Against
// a server without counters only the cell is looked at, before and after
// (it is -1 while the slot is rewritten), which misses a slot rewritten with
// another frame and then with this one again during `use`. The fences keep
// the loads of `use` between the looks.
bool use_whole(ClientHandle* handle, uint32_t slot, int32_t frame, FrameUse use, void* context) {
    uint32_t* counter = write_counter_of(handle, slot);
    const uint32_t before = counter != nullptr ? load_write_counter(counter) : 0;
    if (before % 2 != 0 || frame_in_cell(handle, slot) != frame) return false;
    const uint8_t* data = slot_address(handle, slot);
    if (data == nullptr) return false;
    prepare_slots_through(handle, slot);
    use(data, context);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (frame_in_cell(handle, slot) != frame) return false;
    return counter == nullptr || load_write_counter(counter) == before;
}

struct CopyTarget {
    void* buffer;
    size_t bytes;
};

void copy_into(const uint8_t* slot, void* context) {
    const auto* target = static_cast<const CopyTarget*>(context);
    std::memcpy(target->buffer, slot, target->bytes);
}

// The slot of `frame`: at once when its cell holds it (the position is posted),
// otherwise after the request way. *slot tells which slot was looked at.
const uint8_t* request_slot(ClientHandle* handle, int32_t frame, uint32_t* slot) {
    if (!slot_of_request(handle, frame, slot)) return nullptr;
    if (frame_in_cell(handle, *slot) == frame) {
        PostMessageA(handle->server_window, WM_SRV_POSITION, 0, static_cast<LPARAM>(frame));
        return slot_address(handle, *slot);
    }
    return request_and_wait(handle, *slot, frame, GetTickCount());
}

}  // namespace

const uint8_t* client_request_frame(ClientHandle* handle, int32_t frame) {
    uint32_t slot = 0;
    return request_slot(handle, frame, &slot);
}

bool client_use_frame(ClientHandle* handle, int32_t frame, FrameUse use, void* context) {
    uint32_t slot = 0;
    if (!slot_of_request(handle, frame, &slot)) return false;
    const DWORD start = GetTickCount();
    int tries = 0;
    if (frame_in_cell(handle, slot) == frame) {
        ++tries;
        if (use_whole(handle, slot, frame, use, context)) {
            // The position goes out only now: told before `use` ran, the
            // server would sweep from this frame and might rewrite its slot
            // meanwhile.
            PostMessageA(handle->server_window, WM_SRV_POSITION, 0, static_cast<LPARAM>(frame));
            return true;
        }
    }
    // Not in its slot, or a rewrite overlapped `use`: the request way, which
    // the server answers only with the slot complete. A slot rewritten even
    // then (a reader on another thread moved the server on) is asked for
    // again, within the read's time and a bounded number of runs of `use`.
    for (; tries < CLIENT_USE_TRIES; ++tries) {
        if (request_and_wait(handle, slot, frame, start) == nullptr) return false;
        if (use_whole(handle, slot, frame, use, context)) return true;
    }
    return false;
}

bool client_read_frame(ClientHandle* handle, int32_t frame, void* buffer, size_t bytes) {
    CopyTarget target{buffer, bytes};
    return client_use_frame(handle, frame, copy_into, &target);
}

void client_close(ClientHandle* handle) {
    if (handle == nullptr) return;
    if (handle->format != 0) PostMessageA(handle->server_window, WM_SRV_DISCONNECT, 0, 0);
    handle->format = 0;
    keeper_let_go(&handle->liveness);
    if (handle->view != nullptr) UnmapViewOfFile(handle->view);
    handle->view = nullptr;
    if (handle->event != nullptr) CloseHandle(handle->event);
    handle->event = nullptr;
    if (handle->mapping != nullptr) CloseHandle(handle->mapping);
    handle->mapping = nullptr;
    DeleteCriticalSection(&handle->lock);
    HeapFree(GetProcessHeap(), 0, handle);
}
