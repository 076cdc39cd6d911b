// Memory for the kernel checker where a read or write past a row faults:
// every row lies against an inaccessible page (after its end, or before its
// start), so an over-read of a row's tail is a crash, not a passing test.
#pragma once

#include <cstddef>
#include <cstdint>

// Where each row lies in its block of pages.
enum class RowPlacement {
    FLUSH_END,    // the row's last byte is the last before a guard page
    FLUSH_START,  // the row's first byte is the first after a guard page
};

// `rows` rows of `row_bytes` bytes, each in its own block of whole pages with
// a guard page, the blocks `distance()` bytes apart; the distance is a
// multiple of `unit` (so that it is a whole number of pixels) and of 64.
class GuardedRows {
  public:
    GuardedRows(size_t rows, size_t row_bytes, size_t unit, RowPlacement placement);
    ~GuardedRows();
    GuardedRows(const GuardedRows&) = delete;
    GuardedRows& operator=(const GuardedRows&) = delete;

    bool ok() const { return mapping_ != nullptr; }
    uint8_t* row(size_t r) const { return first_ + r * distance_; }
    size_t distance() const { return distance_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
    uint8_t* first_ = nullptr;
    size_t distance_ = 0;
};

// Room for up to `capacity` bytes between two guard pages. place() puts an
// area of `bytes` bytes whose start is `alignment`-aligned and whose end lies
// within `alignment` - 1 bytes of the guard page after it (flush when `bytes`
// is a multiple of the alignment); the bytes between are part of `span()` and
// compared like the rest.
class GuardedArea {
  public:
    GuardedArea(size_t capacity, size_t alignment);
    ~GuardedArea();
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    bool ok() const { return mapping_ != nullptr; }
    // Places an area of `bytes` (at most the capacity); answers its start.
    uint8_t* place(size_t bytes);
    uint8_t* data() const { return data_; }
    // The area and the bytes up to the guard page.
    size_t span() const { return span_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
    uint8_t* end_ = nullptr;  // the guard page after the room
    size_t alignment_ = 1;
    uint8_t* data_ = nullptr;
    size_t span_ = 0;
};

// Cheap, reproducible filler: the checker fills megabytes per run.
class ByteStream {
  public:
    explicit ByteStream(uint64_t seed) : state_(seed) {}
    void fill(uint8_t* at, size_t count);

  private:
    uint64_t next();
    uint64_t state_;
};
