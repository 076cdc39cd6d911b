#include "frame_order.h"

namespace {

// splitmix64: spreads a small seed over the key words.
uint64_t mix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

FrameOrder::FrameOrder(ReadOrder order, uint32_t seed, int32_t first, int32_t last)
    : order_(order), first_(first) {
    if (last >= first) count_ = int64_t{last} - first + 1;
    while ((uint64_t{1} << bits_) < static_cast<uint64_t>(count_)) ++bits_;
    mask_ = bits_ == 0 ? 0 : (uint64_t{1} << bits_) - 1;
    uint64_t state = seed;
    for (uint64_t& key : keys_) key = mix(state);
    keys_[0] |= 1;  // multipliers must be odd to be invertible
    keys_[2] |= 1;
}

uint64_t FrameOrder::scramble(uint64_t x) const {
    if (bits_ == 0) return 0;
    const unsigned shift = bits_ / 2 + 1;
    x = (x * keys_[0]) & mask_;
    x = (x + keys_[1]) & mask_;
    x ^= x >> shift;
    x = (x * keys_[2]) & mask_;
    x ^= x >> shift;
    x = (x + keys_[3]) & mask_;
    x = (x * keys_[0]) & mask_;
    return x ^ (x >> shift);
}

bool FrameOrder::next(int32_t* frame) {
    if (given_ >= count_) return false;
    int64_t offset = given_;
    if (order_ == ReadOrder::Backward) offset = count_ - 1 - given_;
    if (order_ == ReadOrder::Random) {
        // The bijection's values below count_ are each offset once; the rest
        // are skipped, fewer than one in two since 2^bits_ < 2 x count_.
        uint64_t value;
        do {
            value = scramble(index_++);
        } while (value >= static_cast<uint64_t>(count_));
        offset = static_cast<int64_t>(value);
    }
    ++given_;
    *frame = static_cast<int32_t>(first_ + offset);
    return true;
}
