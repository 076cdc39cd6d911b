// Buffers that catch a converter reading or writing where it must not, the
// seed of the random frames, and a check of the MMX state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Memory with an inaccessible page on both sides. The bytes asked for lie
// either flush against the page after them (an over-read past the end faults)
// or right after the page before them (an under-read faults). Flush-end data
// starts 16-byte aligned whenever the size is a multiple of 16.
class PageGuardedBuffer {
  public:
    enum class Placement { FLUSH_END, FLUSH_START };
    PageGuardedBuffer(size_t bytes, Placement placement);
    ~PageGuardedBuffer();
    PageGuardedBuffer(const PageGuardedBuffer&) = delete;
    PageGuardedBuffer& operator=(const PageGuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return bytes_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// A slot under test: the converter's area plus guard bytes before and after,
// all filled with random bytes first, so a test compares the whole buffer
// (guards included) with what it expects. The area starts 16-byte aligned.
class GuardedSlot {
  public:
    static constexpr size_t GUARD_BYTES = 64;
    GuardedSlot(size_t area_bytes, std::mt19937& generator);

    uint8_t* area() { return storage_.data() + area_index_; }
    // The area with its guards: area byte k is element GUARD_BYTES + k.
    std::vector<uint8_t> snapshot() const;

  private:
    std::vector<uint8_t> storage_;
    size_t area_index_ = 0;
    size_t area_bytes_ = 0;
};

// The seed of this run's random frames: VESK_TEST_SEED if set, else fresh.
// Printed once, so a failure can be replayed.
uint32_t test_seed();

std::vector<uint8_t> random_bytes(std::mt19937& generator, size_t count);
void fill_random(std::mt19937& generator, uint8_t* at, size_t count);

// True when the x87 tag word marks every register empty, as EMMS leaves it.
bool mmx_state_empty();
// Executes one MMX instruction and leaves the state full, to show the check works.
void dirty_mmx_state();
void empty_mmx_state();
