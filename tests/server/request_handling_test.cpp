// The four client messages as the server's handlers take them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hand_built_run.h"
#include "server/request_handling.h"
#include "tests/support/case_name.h"

namespace {

using test_support::case_name;
using test_support::format_part;
using test_support::name_part;

// Everything a handler could change besides the activity counter.
struct Snapshot {
    // Copies the whole ServeState and the section's bytes from the view, so a later comparison
    // catches a write by a handler to either the state or the mapped section.
    explicit Snapshot(HandBuiltRun& run)
        : state(run.state), section(run.view, run.view + run.section_size) {}
    ServeState state;
    std::vector<uint8_t> section;
};

// Checks that the activity counter grew by exactly steps, one for each handled message, while each
// listed state field, every section byte and the event stay as in the snapshot.
void expect_only_activity_changed(const Snapshot& before, HandBuiltRun& run, int32_t steps = 1) {
    const ServeState& now = run.state;
    EXPECT_EQ(now.activity_counter, before.state.activity_counter + steps);
    EXPECT_EQ(now.position, before.state.position);
    EXPECT_EQ(now.requested_frame, before.state.requested_frame);
    EXPECT_EQ(now.pending, before.state.pending);
    EXPECT_EQ(now.direction_counter, before.state.direction_counter);
    EXPECT_EQ(now.slot_count, before.state.slot_count);
    EXPECT_EQ(now.host_format, before.state.host_format);
    EXPECT_EQ(now.plan, before.state.plan);
    EXPECT_EQ(now.produced_counter, before.state.produced_counter);
    EXPECT_EQ(now.last_seen_activity, before.state.last_seen_activity);
    EXPECT_TRUE(std::memcmp(run.view, before.section.data(), run.section_size) == 0)
        << "the section changed";
    EXPECT_FALSE(run.event_taken());
}

// One position message: the run's frame count, the raw LPARAM sent, and the position expected
// after it.
struct ClampCase {
    int32_t frame_count;
    LPARAM frame;
    int32_t expected;
};

// Serves both PrintTo and the instantiation's name generator, so failure output and test names use
// the same text.
std::string name_of(const ClampCase& c) {
    return case_name({"of", name_part(c.frame_count), "frame",
                      name_part(static_cast<long long>(c.frame)), "gives", name_part(c.expected)});
}
void PrintTo(const ClampCase& c, std::ostream* out) {
    *out << name_of(c);
}

class ClampTest : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampTest, TakesTheFrameAsUnsignedAndKeepsItInTheClip) {
    const ClampCase& c = GetParam();
    // The arguments are width 8, height 2, the case's frame count and buffer count 1, with no
    // connect before the message.
    HandBuiltRun run(8, 2, c.frame_count, 1);
    // A position message, before any connect, records the clamped frame.
    EXPECT_EQ(handle_position(&run.state, c.frame), -1);
    EXPECT_EQ(run.state.position, c.expected);
}

// Traced with 50 frames: -1 read as unsigned is 0xFFFFFFFF, and INT32_MIN is 0x80000000, so both
// lie past frame 49 and clamp to it. With a frame count of 0 or below, every frame gives 0.
INSTANTIATE_TEST_SUITE_P(Frames, ClampTest,
                         testing::Values(ClampCase{50, 0, 0}, ClampCase{50, 49, 49},
                                         ClampCase{50, 50, 49}, ClampCase{50, -1, 49},
                                         ClampCase{50, 0x7FFFFFFF, 49},
                                         ClampCase{50, static_cast<LPARAM>(INT32_MIN), 49},
                                         ClampCase{1, 7, 0}, ClampCase{0, 0, 0}, ClampCase{0, 5, 0},
                                         ClampCase{0, -1, 0}, ClampCase{-3, 2, 0}),
                         [](const auto& info) { return name_of(info.param); });

TEST(ClampTest, OnlyTheLow32BitsOfTheMessageCount) {
    HandBuiltRun run(8, 2, 50, 1);
    // On a 64-bit LPARAM this is 5 with bit 32 also set; on a 32-bit LPARAM it is just 5. Either
    // way only the low 32 bits reach the position.
    const LPARAM wide = static_cast<LPARAM>(static_cast<uint64_t>(0x00000005u) |
                                            (sizeof(LPARAM) > 4 ? (uint64_t{1} << 32) : 0));
    EXPECT_EQ(handle_position(&run.state, wide), -1);
    EXPECT_EQ(run.state.position, 5);
}

// With 18 slots (buffer count 6, YUY2) and the client at frame 100, a request
// that misses its slot steers the direction counter by its step from there.
// The previous miss, frame 3, lies far behind and plays no part: a reader
// that found frames 4 to 100 in place has moved on, not jumped.
struct DirectionCase {
    // The direction counter set before the request, the frame requested, and the counter expected
    // afterwards.
    int32_t counter_before;
    int32_t frame;
    int32_t counter_after;
};

std::string name_of(const DirectionCase& c) {
    return case_name({"counter", name_part(c.counter_before), "frame", name_part(c.frame), "then",
                      name_part(c.counter_after)});
}
void PrintTo(const DirectionCase& c, std::ostream* out) {
    *out << name_of(c);
}

class DirectionTest : public testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionTest, AMissSteersTheCounterAndLeavesTheRequestPending) {
    const DirectionCase& c = GetParam();
    HandBuiltRun run(8, 2, 1000, 6);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    // The expected counters assume half of this ring is 9 slots, so the case stops here if the
    // connect gave another slot count.
    ASSERT_EQ(run.state.slot_count, 18);
    run.state.requested_frame = 3;
    run.state.direction_counter = c.counter_before;
    // Pending starts false, so the pending seen afterwards comes only from this request.
    run.state.pending = false;
    run.state.position = 100;
    const int32_t activity = run.state.activity_counter;

    const LRESULT offset = handle_request(&run.state, c.frame);

    // The answer is the frame's slot even on a miss. For example, frame 110 gives slot 110 - 108 =
    // 2.
    EXPECT_EQ(offset, run.slot_offsets()[c.frame % 18]);
    EXPECT_EQ(run.state.direction_counter, c.counter_after);
    // A miss records the frame as the new request and also moves the position to it.
    EXPECT_EQ(run.state.requested_frame, c.frame);
    EXPECT_EQ(run.state.position, c.frame);
    EXPECT_TRUE(run.state.pending);
    EXPECT_EQ(run.state.activity_counter, activity + 1);
    EXPECT_FALSE(run.event_taken()) << "the loop sets the event once the frame is there";
}

// Traced from position 100 with 18 slots: frame 109 is 9 away, which is half the ring, so the
// counter is kept. Frame 110 is 10 away, so the counter drops to 0. Frame 101 is one step forward,
// adding 1 to a counter of 0 or more and resetting a negative one to 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, DirectionTest,
    testing::Values(DirectionCase{15, 109, 15},  // a jump of half the ring keeps it
                    DirectionCase{15, 91, 15},   // the same jump backwards
                    DirectionCase{15, 110, 0},   // more than half the ring
                    DirectionCase{15, 90, 0},    // the same backwards
                    DirectionCase{-20, 90, 0},   // whatever its sign
                    DirectionCase{0, 101, 1},    // a step forwards counts up
                    DirectionCase{7, 101, 8},    //
                    DirectionCase{15, 101, 16},  //
                    DirectionCase{-3, 101, 0},   // a reversal drops to 0
                    DirectionCase{0, 99, -1},    // a step backwards counts down
                    DirectionCase{-3, 99, -4},   //
                    DirectionCase{16, 99, 0},    // a reversal drops to 0
                    DirectionCase{15, 100, 15},  // the position's own frame: only pending
                    DirectionCase{-7, 100, -7},  //
                    DirectionCase{4, 105, 4},    // a small jump keeps it
                    DirectionCase{15, 4, 0}),
    [](const auto& info) {
        return name_of(info.param);
    });  // next to the last miss, far from the client

// Frame 105 already sits in its slot, so the request is served at once and no miss bookkeeping
// happens.
TEST(RequestTest, AFrameAlreadyInItsSlotSetsTheEventAndMovesOnlyThePosition) {
    HandBuiltRun run(8, 2, 1000, 6);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    // Frame 105 belongs in slot 105 % 18 = 15; writing 105 into that cell marks the slot as
    // holding it.
    run.frame_cells()[105 % 18] = 105;
    run.state.requested_frame = 100;
    run.state.direction_counter = 7;
    run.state.pending = false;
    run.state.position = 3;

    const LRESULT offset = handle_request(&run.state, 105);

    EXPECT_EQ(offset, run.slot_offsets()[105 % 18]);
    // The offset is the slot's distance from the view's base, the same slot that node_of reaches.
    EXPECT_EQ(offset, run.node_of(105).slot - run.view);
    EXPECT_TRUE(run.event_taken());
    EXPECT_EQ(run.state.position, 105);
    EXPECT_EQ(run.state.requested_frame, 100);
    EXPECT_EQ(run.state.direction_counter, 7);
    EXPECT_FALSE(run.state.pending);
}

// With 40 frames, -1 resolves to frame 39, whose slot is 39 % 18 = 3.
TEST(RequestTest, MinusOneAsksForTheLastFrame) {
    HandBuiltRun run(8, 2, 40, 6);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    run.frame_cells()[39 % 18] = 39;
    EXPECT_EQ(handle_request(&run.state, -1), run.slot_offsets()[39 % 18]);
    EXPECT_TRUE(run.event_taken());
    EXPECT_EQ(run.state.position, 39);
}

TEST(RequestTest, BeforeAConnectAnswersZeroAndChangesOnlyTheActivity) {
    HandBuiltRun run(8, 2, 1000, 6);
    const Snapshot before(run);
    EXPECT_EQ(handle_request(&run.state, 5), 0);
    expect_only_activity_changed(before, run);
}

// Two messages are refused, whatever format each asks for, so the activity counter must move by 2.
TEST(ConnectTest, ASecondConnectIsRefusedAndChangesOnlyTheActivity) {
    HandBuiltRun run(8, 2, 1000, 6);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    const Snapshot before(run);
    EXPECT_EQ(handle_connect(&run.state, FORMAT_YC48, 0), 0);
    EXPECT_EQ(handle_connect(&run.state, FORMAT_YUY2, 0), 0);
    expect_only_activity_changed(before, run, 2);
}

// The run's width and height, and the format a connect asks for.
struct RefusedConnect {
    int32_t width;
    int32_t height;
    int32_t format;
};

std::string name_of(const RefusedConnect& c) {
    return case_name({name_part(c.width) + "x" + name_part(c.height), format_part(c.format)});
}
void PrintTo(const RefusedConnect& c, std::ostream* out) {
    *out << name_of(c);
}

class RefusedConnectTest : public testing::TestWithParam<RefusedConnect> {};

TEST_P(RefusedConnectTest, AnswersZeroAndLeavesTheRunWaiting) {
    const RefusedConnect& c = GetParam();
    HandBuiltRun run(c.width, c.height, 100, 6);
    const Snapshot before(run);
    EXPECT_EQ(handle_connect(&run.state, c.format, 0), 0);
    expect_only_activity_changed(before, run);
    // A header format of 0 means no client has been accepted yet.
    EXPECT_EQ(run.header().format, 0);
}

// The first three formats lie outside the valid range; the rest pair a valid format with
// dimensions it is refused for.
INSTANTIATE_TEST_SUITE_P(Formats, RefusedConnectTest,
                         testing::Values(RefusedConnect{8, 2, 0},
                                         RefusedConnect{8, 2, FORMAT_COUNT + 1},
                                         RefusedConnect{8, 2, -3},
                                         RefusedConnect{9, 2, FORMAT_YUY2},
                                         RefusedConnect{8, 3, FORMAT_YV12},
                                         RefusedConnect{9, 2, FORMAT_YV12_INTERLACED}),
                         [](const auto& info) { return name_of(info.param); });

// With no header, both connect and request answer 0, yet each still counts as activity, giving 2.
TEST(ConnectTest, WithoutAHeaderIsRefused) {
    HandBuiltRun run(8, 2, 100, 6);
    SectionHeader* header = run.state.header;
    run.state.header = nullptr;
    EXPECT_EQ(handle_connect(&run.state, FORMAT_YUY2, 0), 0);
    EXPECT_EQ(handle_request(&run.state, 1), 0);
    EXPECT_EQ(run.state.activity_counter, 2);
    // The header is put back only to confirm that nothing was written through it.
    run.state.header = header;
    EXPECT_EQ(header->format, 0);
    EXPECT_EQ(run.state.plan, nullptr);
}

// An accepted connect answers with the format itself, records it in the header and builds a plan.
TEST(ConnectTest, AnAcceptedConnectAnswersTheFormatAndMarksTheHeader) {
    HandBuiltRun run(8, 2, 100, 6);
    EXPECT_EQ(handle_connect(&run.state, FORMAT_YC48, 0), FORMAT_YC48);
    EXPECT_EQ(run.header().format, FORMAT_YC48);
    EXPECT_EQ(run.state.activity_counter, 1);
    EXPECT_NE(run.state.plan, nullptr);
}

// With YC48 and buffer count 6, frame 10 sits in slot 10 % 6 = 4. Activity 2 counts the connect
// and this message.
TEST(PositionTest, NeverSetsTheEventEvenForAFrameInItsSlot) {
    HandBuiltRun run(8, 2, 100, 6);
    ASSERT_TRUE(run.connect(FORMAT_YC48));
    run.frame_cells()[10 % 6] = 10;
    run.state.requested_frame = 9;
    run.state.direction_counter = 3;
    EXPECT_EQ(handle_position(&run.state, 10), -1);
    EXPECT_EQ(run.state.position, 10);
    EXPECT_EQ(run.state.activity_counter, 2);
    EXPECT_FALSE(run.event_taken());
    EXPECT_FALSE(run.state.pending);
    EXPECT_EQ(run.state.requested_frame, 9);
    EXPECT_EQ(run.state.direction_counter, 3);
}

// Activity 2 counts the connect and the disconnect; a position of -1 marks the run as ended.
TEST(DisconnectTest, SetsThePositionToMinusOne) {
    HandBuiltRun run(8, 2, 100, 6);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    run.state.position = 42;
    EXPECT_EQ(handle_disconnect(&run.state), 0);
    EXPECT_EQ(run.state.position, -1);
    EXPECT_EQ(run.state.activity_counter, 2);
    EXPECT_FALSE(run.event_taken());
}

// A client whose connect timed out tells the server so; if the connect was
// never handled, that must not end the run of the next client.
TEST(DisconnectTest, BeforeAnyConnectLeavesTheRunToTheNextClient) {
    // Here the disconnect only counts as activity, and a later connect still starts the client at
    // frame 0.
    HandBuiltRun run(8, 2, 100, 6);
    EXPECT_EQ(handle_disconnect(&run.state), 0);
    EXPECT_EQ(run.state.activity_counter, 1);
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    EXPECT_EQ(run.state.position, 0);
}

// The client's liveness mutex. At the connect only a holder that died counts
// (its connect is refused); whoever holds it then may be another client that
// only probes, so the server watches the mutex only once the connected client
// says, with WM_SRV_WATCH, that it is the holder.
TEST(ConnectTest, TheClientMutexIsWatchedOnlyFromTheConnectedClientsWord) {
    // How a second thread treats the client mutex: it never takes it, holds it until the end, or
    // ends while holding it, either before or after the connect.
    enum class Holder { nobody, holds, dies_before_connect, dies_after_connect };
    struct Case {
        const char* name;
        Holder holder;
        bool accepted;
        bool watched_at_connect;
        bool watched_after_word;
        bool run_ended;
    };
    for (const Case& c : {
             Case{"nobody", Holder::nobody, true, false, false, false},
             Case{"holds", Holder::holds, true, false, true, false},
             Case{"dies before its connect", Holder::dies_before_connect, false, false, false,
                  false},
             Case{"dies after its connect", Holder::dies_after_connect, true, false, false, true},
         }) {
        SCOPED_TRACE(c.name);
        HandBuiltRun run(8, 2, 100, 6);
        // An unnamed mutex that no one owns at first, placed in the state as the client's.
        run.state.client_mutex = CreateMutexA(nullptr, FALSE, nullptr);
        ASSERT_NE(run.state.client_mutex, nullptr);
        // Manual-reset events: taken tells the test the holder owns the mutex, and go lets the
        // holder finish.
        HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> dies{false};
        std::thread holder;
        if (c.holder != Holder::nobody) {
            // Told to go, the holder releases the mutex, or ends without
            // releasing it when it dies: the mutex is then abandoned.
            holder = std::thread([&] {
                // The mutex is still free, so a zero timeout is enough to take it.
                WaitForSingleObject(run.state.client_mutex, 0);
                SetEvent(taken);
                WaitForSingleObject(go, 20000);
                // A thread that ends without releasing the mutex leaves it abandoned; the next
                // wait on it then returns WAIT_ABANDONED.
                if (!dies) ReleaseMutex(run.state.client_mutex);
            });
            // The connect must not start before the holder owns the mutex, or the case would test
            // nothing.
            ASSERT_EQ(WaitForSingleObject(taken, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        }
        // dies is set before go, so the holder reads the right value once it wakes. A second call
        // only sets go again, because the thread is no longer joinable.
        const auto end_holder = [&](bool dying) {
            dies = dying;
            SetEvent(go);
            if (holder.joinable()) holder.join();
        };
        if (c.holder == Holder::dies_before_connect) end_holder(true);
        EXPECT_EQ(run.connect(FORMAT_YUY2), c.accepted);
        // No case watches the mutex at the connect itself; only handle_watch can turn watching on.
        EXPECT_EQ(run.state.client_watched, c.watched_at_connect);
        if (c.holder == Holder::dies_after_connect) end_holder(true);
        // In the "holds" case, watching begins here. In the "dies after its connect" case, the
        // abandoned mutex ends the run, which the negative position shows.
        EXPECT_EQ(handle_watch(&run.state), 0);
        EXPECT_EQ(run.state.client_watched, c.watched_after_word);
        EXPECT_EQ(run.state.position < 0, c.run_ended);
        // The server holds the mutex only when its holder is gone.
        EXPECT_EQ(run.state.client_mutex_owned, c.run_ended);
        // Releases the mutex in the "holds" case before its handle is closed; in the other cases
        // the thread is already gone.
        end_holder(false);
        CloseHandle(run.state.client_mutex);
        // Clears the handle, so the state no longer refers to a mutex that is closed.
        run.state.client_mutex = nullptr;
        CloseHandle(taken);
        CloseHandle(go);
    }
}

}  // namespace
