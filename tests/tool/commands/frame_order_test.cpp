// `vesk read`'s frame orders: every frame of the range exactly once, forward
// and backward in sequence, random reproducible from its seed, and none of
// them holding a list, so the longest clip costs no more than the shortest.
#include <gtest/gtest.h>

#include <vector>

#include "tool/commands/frame_order.h"

namespace {

// An inclusive range of frame numbers. A last below the first, as in {0, -1}, is an empty range of
// zero frames.
struct RangeCase {
    int32_t first;
    int32_t last;
};

// The ranges cover an empty range, single frames at 0 and at 5, two and three frames, a range that
// does not start at 0, and 65537 frames (0 to 65536 inclusive), which is more than 16 bits can
// count.
const RangeCase RANGES[] = {{0, -1}, {0, 0},  {5, 5},      {0, 1},    {0, 2},
                            {3, 9},  {0, 23}, {100, 1099}, {0, 65536}};

// The order is taken by value, so drawing frames changes a copy and the caller's order stays
// untouched. next is called until it returns false, and each frame it writes is kept in the order
// given.
std::vector<int32_t> all_of(FrameOrder order) {
    std::vector<int32_t> frames;
    for (int32_t frame = 0; order.next(&frame);) frames.push_back(frame);
    return frames;
}

TEST(FrameOrder, EveryOrderGivesEachFrameOfTheRangeOnce) {
    for (const RangeCase& range : RANGES) {
        // The count is worked out in 64 bits, so last - first + 1 cannot overflow int32. For {0,
        // -1} it gives 0, and a negative count is expected to read as 0.
        const int64_t count = int64_t{range.last} - range.first + 1;
        for (ReadOrder kind : {ReadOrder::Forward, ReadOrder::Backward, ReadOrder::Random}) {
            const FrameOrder order(kind, 7, range.first, range.last);
            EXPECT_EQ(order.count(), count < 0 ? 0 : count);
            const std::vector<int32_t> frames = all_of(order);
            ASSERT_EQ(static_cast<int64_t>(frames.size()), order.count())
                << range.first << ":" << range.last;
            // Indexed by offset from the first frame. Since the number of frames equals the count
            // and each lies inside the range, finding no duplicate proves that every frame of the
            // range came exactly once.
            std::vector<bool> seen(frames.size(), false);
            for (size_t i = 0; i < frames.size(); ++i) {
                ASSERT_GE(frames[i], range.first);
                ASSERT_LE(frames[i], range.last);
                const size_t offset = static_cast<size_t>(frames[i] - range.first);
                EXPECT_FALSE(seen[offset]) << "frame " << frames[i] << " twice";
                seen[offset] = true;
                if (kind == ReadOrder::Forward) {
                    // Forward gives first + i at position i, and Backward gives last - i. For {3,
                    // 9} Backward yields 9, 8, …, 3.
                    EXPECT_EQ(frames[i], range.first + int64_t(i));
                }
                if (kind == ReadOrder::Backward) {
                    EXPECT_EQ(frames[i], range.last - int64_t(i));
                }
            }
        }
    }
}

TEST(FrameOrder, RandomOrderComesBackFromItsSeedAndDiffersByIt) {
    // The same seed must give the same sequence of 1000 frames, and the next seed must give
    // another.
    const std::vector<int32_t> once = all_of(FrameOrder(ReadOrder::Random, 42, 0, 999));
    EXPECT_EQ(all_of(FrameOrder(ReadOrder::Random, 42, 0, 999)), once);
    EXPECT_NE(all_of(FrameOrder(ReadOrder::Random, 43, 0, 999)), once);
    // Shuffled, not merely rotated: few frames stand where the forward order has them.
    int in_place = 0;
    // An order equal to forward would leave all 1000 frames in place. A uniform shuffle leaves
    // about one in place, so a bound of 50 rejects forward and anything close to it.
    for (size_t i = 0; i < once.size(); ++i) in_place += once[i] == static_cast<int32_t>(i);
    EXPECT_LT(in_place, 50);
}

TEST(FrameOrder, TheLongestClipStartsAtOnceWithTheSameFewBytes) {
    // One below INT32_MAX, so the count (2,147,483,647) still fits in int32 but is computed in
    // int64 at the check below.
    constexpr int32_t LAST = 2147483646;  // a clip of 2,147,483,647 frames
    static_assert(sizeof(FrameOrder) <= 128, "an order holds no list");
    for (ReadOrder kind : {ReadOrder::Forward, ReadOrder::Backward, ReadOrder::Random}) {
        FrameOrder order(kind, 1, 0, LAST);
        EXPECT_EQ(order.count(), int64_t{LAST} + 1);
        std::vector<int32_t> firsts;
        // Only the first 1000 of over two billion frames are drawn, so the test ends quickly only
        // if next yields frames without first walking the whole range.
        for (int32_t frame = 0; firsts.size() < 1000 && order.next(&frame);)
            firsts.push_back(frame);
        ASSERT_EQ(firsts.size(), 1000u);
        // A negative frame would show that a frame number wrapped past int32.
        for (int32_t frame : firsts) ASSERT_GE(frame, 0);
        if (kind == ReadOrder::Forward) {
            EXPECT_EQ(firsts[0], 0);
        }
        if (kind == ReadOrder::Backward) {
            EXPECT_EQ(firsts[0], LAST);
        }
    }
}

}  // namespace
