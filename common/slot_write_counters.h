// The slot write counters: a sequence lock per slot, in a table after the
// published end of the serving section.
//
// A frame cell alone cannot prove a copy whole: while a client copies slot i,
// the server may rewrite it with another frame and then with the same frame
// again (a sweep from an older position, then one from the client's own), and
// the cell shows the client's frame at both looks. The server therefore adds
// 1 to the slot's counter before it marks the cell and rewrites the slot (the
// counter is odd while the slot changes) and 1 after it set the cell again.
// A client reads the counter before and after its copy: the same even value
// at both reads means no write of the slot began or ended in between.
//
// The published layout stays as it is: its header, reserved bytes, tables and
// slots are where they were, and the section only grows by this table, whose
// offset is the published section size (a multiple of 128). A client that
// knows nothing of it reads the section as before; a client that finds no
// table, or one it cannot trust, falls back to the frame cell alone.
//
//   offset 0   magic         WRITE_COUNTER_MAGIC
//   offset 4   slot_capacity counters in the table: 3 x N, for every slot count a connect can carve
//   offset 8   the counters, one uint32 per slot, in slot order; zero at open
#pragma once

#include <atomic>
#include <cstdint>

#include "section_layout.h"

constexpr uint32_t WRITE_COUNTER_MAGIC = 0x5153'4B56;  // "VKSQ", little-endian
constexpr uint64_t WRITE_COUNTERS_START = 8;

struct WriteCounterTableHeader {
    uint32_t magic;
    uint32_t slot_capacity;
};
static_assert(sizeof(WriteCounterTableHeader) == WRITE_COUNTERS_START);

// Bytes of a table of `slot_capacity` counters, in whole 128-byte blocks.
constexpr uint64_t write_counter_table_bytes(uint64_t slot_capacity) {
    return round_up_128(WRITE_COUNTERS_START + 4u * slot_capacity);
}

// The server: before it marks the cell and rewrites the slot (odd), and after
// it set the cell again (even). The first is a full barrier, so no byte of
// the rewrite is seen before the odd value.
inline void begin_slot_write(uint32_t* counter) {
    std::atomic_ref<uint32_t>(*counter).fetch_add(1, std::memory_order_seq_cst);
}
inline void end_slot_write(uint32_t* counter) {
    std::atomic_ref<uint32_t>(*counter).fetch_add(1, std::memory_order_release);
}

// The client's looks at a counter and at a frame cell.
inline uint32_t load_write_counter(uint32_t* counter) {
    return std::atomic_ref<uint32_t>(*counter).load(std::memory_order_acquire);
}
inline int32_t load_frame_cell(LONG* cell) {
    return std::atomic_ref<LONG>(*cell).load(std::memory_order_acquire);
}
