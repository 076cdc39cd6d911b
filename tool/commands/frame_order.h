// The frame numbers `vesk read` asks for, generated one at a time: forward,
// backward, or a random permutation of the range that needs no list, so a
// clip of any length costs the same few bytes.
#pragma once

#include <cstdint>

#include "read_options.h"

class FrameOrder {
  public:
    // The frames first..last (none when last < first) in `order`; `seed`
    // chooses the random permutation, the same seed giving the same one.
    FrameOrder(ReadOrder order, uint32_t seed, int32_t first, int32_t last);

    int64_t count() const { return count_; }
    // The next frame number; false once every frame of the range was given.
    bool next(int32_t* frame);

  private:
    // A bijection of [0, 2^bits_): odd multiplications, an addition and
    // xor-shifts, each invertible modulo a power of two.
    uint64_t scramble(uint64_t index) const;

    ReadOrder order_;
    int32_t first_;
    int64_t count_ = 0;
    int64_t given_ = 0;
    uint64_t index_ = 0;  // the random order's position in [0, 2^bits_)
    unsigned bits_ = 0;
    uint64_t mask_ = 0;
    uint64_t keys_[4] = {};
};
