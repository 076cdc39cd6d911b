// The checks a client makes on everything it reads from a serving section
// before it uses it. The server is another process and the section is
// writable by anyone who can open it, so no value in it is trusted: every
// offset and size is tested against the bytes the view actually maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/section_layout.h"

// What a connected client uses, taken from one snapshot of the header after
// it passed every check.
struct CheckedSection {
    SectionHeader header;     // the snapshot the checks were made on
    uint32_t frame_bytes;     // bytes of one frame in a slot
    uint32_t table_capacity;  // most entries both tables can hold inside the mapping
    uint32_t slot_alignment;  // every slot offset and the pitch are multiples of it
};

// The alignment a slot of `format` must keep: its samples are read with
// typed loads (YC48's as 16-bit values), which need them at their natural
// alignment; the 8-bit formats are read byte by byte. 0 for an unknown code.
// A server that follows the layout places slots on 16-byte boundaries, so
// this refuses only a scribbled table, never a published-protocol server.
uint32_t slot_alignment(int32_t format);

// Bytes of one frame of `format` in a slot: pitch x height, and half as much
// again for the chroma planes of the YV12 kinds; 0 when the format is not
// one of the six codes or the product does not fit a non-negative int32.
uint32_t slot_frame_bytes(int32_t format, int32_t pitch, int32_t height);

// Room for the longest event name a server can create, its zero included: a
// kernel object's name has at most 259 characters, and an ANSI character
// takes at most two bytes.
constexpr size_t EVENT_NAME_CAPACITY = 520;

// Before the connect: the view holds a whole header of version 2 and a
// zero-terminated event name at the header's offset. On success the name is
// copied into event_name (EVENT_NAME_CAPACITY bytes): the section may change
// after the check, so the name used to open the event must not be read from
// the view again.
bool check_unconnected_section(const uint8_t* view, size_t mapped_size,
                               char (&event_name)[EVENT_NAME_CAPACITY]);

// After the connect: copies the header once and checks the copy (the format
// asked for, positive geometry, a pitch that holds a row, both tables and
// every slot of the slot count inside the mapping). Fills *checked on success.
bool check_connected_section(const uint8_t* view, size_t mapped_size, int32_t format,
                             CheckedSection* checked);

// The server's slot write counters (common/slot_write_counters.h), found after
// the published end of the section that `checked` describes and checked
// against the mapping: their magic, and room for every slot of the connected
// layout. Null when there is no such table (a server without one) or it
// cannot be trusted; *capacity gets the number of counters.
uint32_t* find_write_counters(uint8_t* view, size_t mapped_size, const SectionHeader& checked,
                              uint32_t* capacity);

// The slot count as the header holds it now, when both tables have room for
// it; 0 otherwise.
uint32_t live_slot_count(const uint8_t* view, uint32_t table_capacity);

// A slot offset as the table holds it: the 32 bits of the entry, unsigned. A
// section may be up to 4 GiB, so a slot past 2 GiB has an entry whose int32
// reading is negative; a 32-bit process adds it to the view's address modulo
// 2^32 and lands on the same byte.
inline uint32_t slot_offset_of(int32_t entry) {
    return static_cast<uint32_t>(entry);
}

// A slot offset read from the table: valid when it keeps the slot's
// alignment and the whole frame from there lies inside the mapping.
inline bool slot_fits(uint32_t slot_offset, uint32_t frame_bytes, uint32_t alignment,
                      size_t mapped_size) {
    return alignment != 0 && slot_offset % alignment == 0 &&
           uint64_t{slot_offset} + frame_bytes <= static_cast<uint64_t>(mapped_size);
}
