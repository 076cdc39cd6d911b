/*
 * Maps anonymous pages and makes guard pages inaccessible with mprotect, so the rows and areas
 * given to kernels lie flush against a page that faults when touched, and fills them reproducibly
 * from a seed. GuardedRows puts each row in its own block of pages, while GuardedArea keeps one
 * room between two guards and place() moves the area's start so its end stays by the trailing
 * guard. When a map or protect fails, mapping_ stays null, which ok() reports, and the destructors
 * unmap only a live mapping.
 */
#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

size_t page_bytes() {
    static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

size_t rounded_up(size_t value, size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

uint8_t* map_bytes(size_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}

}  // namespace

// Example: with 4096-byte pages, a 5760-byte row needs 8192 bytes plus a guard page, so each block
// is 12288 bytes, which is already a multiple of 3 and of 6.
GuardedRows::GuardedRows(size_t rows, size_t row_bytes, size_t unit, RowPlacement placement) {
    const size_t page = page_bytes();
    // Pages for the row and its guard, grown until the block is whole pixels.
    size_t block = rounded_up(row_bytes, page) + page;
    while (block % unit != 0) block += page;
    // The extra page is needed with FLUSH_START: each row begins one page into the mapping, past
    // its guard, so the last row's block reaches one page beyond rows * block.
    mapping_bytes_ = rows * block + page;
    mapping_ = map_bytes(mapping_bytes_);
    if (mapping_ == nullptr) return;
    distance_ = block;
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* start = mapping_ + r * block;
        uint8_t* guard = placement == RowPlacement::FLUSH_END ? start + block - page : start;
        if (mprotect(guard, page, PROT_NONE) != 0) {
            munmap(mapping_, mapping_bytes_);
            mapping_ = nullptr;
            return;
        }
    }
    // With FLUSH_END the first row ends on the byte just before the first block's guard page.
    first_ = placement == RowPlacement::FLUSH_END ? mapping_ + block - page - row_bytes
                                                  : mapping_ + page;
}

GuardedRows::~GuardedRows() {
    if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

GuardedArea::GuardedArea(size_t capacity, size_t alignment) : alignment_(alignment) {
    const size_t page = page_bytes();
    // A capacity of 0 is treated as 1 byte; the room is rounded to the alignment, then to whole
    // pages.
    const size_t area_pages = rounded_up(rounded_up(capacity == 0 ? 1 : capacity, alignment), page);
    // A guard page before the area too: the flipped walks go backwards.
    mapping_bytes_ = page + area_pages + page;
    mapping_ = map_bytes(mapping_bytes_);
    if (mapping_ == nullptr) return;
    if (mprotect(mapping_, page, PROT_NONE) != 0 ||
        mprotect(mapping_ + page + area_pages, page, PROT_NONE) != 0) {
        munmap(mapping_, mapping_bytes_);
        mapping_ = nullptr;
        return;
    }
    end_ = mapping_ + page + area_pages;
    // Placing the full capacity makes data() and span() valid as soon as the constructor returns.
    place(capacity);
}

uint8_t* GuardedArea::place(size_t bytes) {
    // Example: 100 bytes at alignment 64 give a span of 128 starting 128 bytes before the guard,
    // so 28 bytes past the area are compared too; at alignment 1 the span equals the bytes and
    // ends flush.
    span_ = rounded_up(bytes == 0 ? 1 : bytes, alignment_);
    data_ = end_ - span_;
    return data_;
}

GuardedArea::~GuardedArea() {
    if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

// splitmix64: every seed gives a full-period stream of well-mixed words.
uint64_t ByteStream::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Whole words go out in memory order; a tail of fewer than 8 bytes takes the low-addressed bytes
// of one more word, so each call uses ceil(count / 8) words and a fixed seed replays the same
// fills.
void ByteStream::fill(uint8_t* at, size_t count) {
    for (; count >= 8; count -= 8, at += 8) {
        const uint64_t word = next();
        std::memcpy(at, &word, 8);
    }
    if (count > 0) {
        const uint64_t word = next();
        std::memcpy(at, &word, count);
    }
}
