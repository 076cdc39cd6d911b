// The serving loop against a scripted host. A frame of 8 x 2 pixels in YUY2
// with 6 buffers gives 18 slots and a read-ahead span of 12.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

#include "hand_built_run.h"
#include "server/lifecycle.h"
#include "server/request_handling.h"
#include "server/section_preparation.h"
#include "server/serving_loop.h"
#include "server/serving_loop_steps.h"
#include "tests/support/case_name.h"
#include "tests/support/thread_census.h"

namespace {

using test_support::case_name;
using test_support::format_part;
using test_support::name_part;

constexpr int32_t WIDTH = 8, HEIGHT = 2, FRAMES = 100, SLOTS = 18, SPAN = 12;

std::vector<int32_t> frames_from(int32_t first, int32_t count, int32_t step = 1) {
    std::vector<int32_t> frames;
    for (int32_t i = 0; i < count; ++i) frames.push_back(first + i * step);
    return frames;
}

class LoopTest : public testing::Test {
  protected:
    LoopTest() : run(WIDTH, HEIGHT, FRAMES, 6), host(run.host) {
        // Asking the host for a frame its slot already holds is the waste
        // the loop exists to avoid.
        host.before_fetch = [this](int32_t frame) {
            if (frame >= 0 && run.state.slot_nodes[0].slot != nullptr) {
                EXPECT_NE(*run.node_of(frame).frame_cell, frame) << "frame " << frame << " again";
            }
            EXPECT_GE(frame, 0);
            EXPECT_LT(frame, FRAMES);
        };
    }
    void SetUp() override {
        ASSERT_TRUE(run.connect(FORMAT_YUY2));
        ASSERT_EQ(run.state.slot_count, SLOTS);
    }

    bool pass() {
        bool done = false;
        const bool ok = serve_pass(&run.state, &done);
        EXPECT_FALSE(done);
        return ok;
    }

    // What a client does to read frame k: look at the cell, then post a
    // position or a request. The loop's next pass stands in for the wait.
    bool client_reads(int32_t frame, int* requests) {
        if (*run.node_of(frame).frame_cell == frame) {
            handle_position(&run.state, frame);
        } else {
            handle_request(&run.state, frame);
            ++*requests;
        }
        EXPECT_TRUE(pass());
        return *run.node_of(frame).frame_cell == frame && slot_holds(frame);
    }

    // YUY2 slots are the host's rows at the pitch.
    bool slot_holds(int32_t frame) {
        const uint8_t* slot = run.node_of(frame).slot;
        const int32_t row_bytes = WIDTH * 2;
        for (int32_t row = 0; row < HEIGHT; ++row)
            for (int32_t j = 0; j < row_bytes; ++j)
                if (slot[row * run.header().pitch + j] !=
                    test_support::FakeEditor::pattern_byte(frame, row * row_bytes + j))
                    return false;
        return true;
    }

    HandBuiltRun run;
    test_support::FakeEditor& host;
};

TEST_F(LoopTest, TheFirstPassConvertsTheFirstSpanFrames) {
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, frames_from(0, SPAN));
    for (DWORD format : host.fetched_formats) EXPECT_EQ(format, FOURCC_YUY2);
    for (int32_t f = 0; f < SPAN; ++f) {
        EXPECT_EQ(run.frame_cells()[f], f);
        EXPECT_TRUE(slot_holds(f)) << f;
    }
    for (int32_t i = SPAN; i < SLOTS; ++i) EXPECT_EQ(run.frame_cells()[i], EMPTY_FRAME_CELL);
    EXPECT_EQ(run.state.produced_counter, uint32_t(SPAN));
}

TEST_F(LoopTest, AnIdleClientCostsNothing) {
    EXPECT_TRUE(pass());
    host.fetched.clear();
    EXPECT_TRUE(pass());
    EXPECT_TRUE(pass());
    EXPECT_TRUE(host.fetched.empty());
}

TEST_F(LoopTest, ASteadyForwardReaderIsServedFromReadAhead) {
    EXPECT_TRUE(pass());
    int requests = 0;
    for (int32_t k = 0; k < FRAMES; ++k) ASSERT_TRUE(client_reads(k, &requests)) << k;
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(host.fetched, frames_from(0, FRAMES)) << "each frame once, in order";
}

// The server's thread is held up (a slow host call) while the client reads
// on through the frames already in place; the first frame not yet there is a
// miss one step ahead of the client, and read-ahead goes on from it instead
// of serving the next fifteen frames one request at a time.
TEST_F(LoopTest, AReaderThatOvertakesAStalledServerKeepsItsReadAhead) {
    EXPECT_TRUE(pass());
    for (int32_t k = 0; k < SPAN; ++k) handle_position(&run.state, k);
    int requests = 0;
    for (int32_t k = SPAN; k < FRAMES; ++k) ASSERT_TRUE(client_reads(k, &requests)) << k;
    EXPECT_EQ(requests, 1) << "only the frame the stall left unconverted";
    EXPECT_GE(run.state.direction_counter, READ_AHEAD_THRESHOLD);
    EXPECT_EQ(host.fetched, frames_from(0, FRAMES)) << "each frame once, in order";
}

TEST_F(LoopTest, ABackwardReaderTurnsTheReadAheadAroundAfterFifteenSteps) {
    EXPECT_TRUE(pass());
    host.fetched.clear();
    int requests = 0;
    for (int32_t k = FRAMES - 1; k >= 0; --k) ASSERT_TRUE(client_reads(k, &requests)) << k;
    // 99 is a jump (counter 0), then 98 ... 84 count down to -15.
    EXPECT_EQ(requests, 16);
    std::vector<int32_t> sorted = host.fetched;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, frames_from(0, FRAMES)) << "each frame once, none below 0";
}

// Backwards from 4 the sweep would reach -1 to -7; their slots hold other
// frames, so only the range check keeps them from the host.
TEST_F(LoopTest, SweepsStopAtTheEndsOfTheClip) {
    handle_position(&run.state, 95);
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, frames_from(95, 5));
    handle_position(&run.state, 40);
    run.state.direction_counter = -15;
    host.fetched.clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, frames_from(40, SPAN, -1));
    handle_position(&run.state, 4);
    host.fetched.clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, frames_from(4, 5, -1));
}

struct CounterCase {
    int32_t counter;
    std::vector<int32_t> fetched;
};

std::string name_of(const CounterCase& c) {
    return case_name(
        {"counter", name_part(c.counter), c.fetched.empty() ? "reads_nothing" : "reads_ahead"});
}
void PrintTo(const CounterCase& c, std::ostream* out) {
    *out << name_of(c);
}

class CounterTest : public LoopTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, ReadsAheadOnlyFromFifteenOnInTheCountersDirection) {
    handle_position(&run.state, 50);
    run.state.direction_counter = GetParam().counter;
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, GetParam().fetched);
}

INSTANTIATE_TEST_SUITE_P(Counters, CounterTest,
                         testing::Values(CounterCase{14, {}}, CounterCase{-14, {}},
                                         CounterCase{0, {}}, CounterCase{15, frames_from(50, SPAN)},
                                         CounterCase{40, frames_from(50, SPAN)},
                                         CounterCase{-15, frames_from(50, SPAN, -1)}),
                         [](const auto& info) { return name_of(info.param); });

TEST_F(LoopTest, ARequestMidSweepIsServedAfterTheFrameInHandAndTheSweepGoesOnFromIt) {
    // Call 1 opens the pass; call 3 follows the fill of frame 1.
    host.actions[3] = [this] { handle_request(&run.state, 5); };
    EXPECT_TRUE(pass());
    std::vector<int32_t> expected{0, 1, 5};
    for (int32_t f = 6; f < 5 + SPAN; ++f) expected.push_back(f);
    EXPECT_EQ(host.fetched, expected);
    EXPECT_TRUE(run.event_taken());
    EXPECT_FALSE(run.state.pending);
}

TEST_F(LoopTest, ARequestThatJumpsMidSweepEndsTheReadAhead) {
    host.actions[3] = [this] { handle_request(&run.state, 40); };
    EXPECT_TRUE(pass());
    EXPECT_EQ(host.fetched, (std::vector<int32_t>{0, 1, 40}));
    EXPECT_TRUE(run.event_taken());
    EXPECT_EQ(run.state.direction_counter, 0);
}

TEST_F(LoopTest, AnAbortMidSweepEndsTheRunWithNoFurtherFetch) {
    host.abort_when = [](int call) { return call >= 4; };
    EXPECT_TRUE(serve_until_done(&run.state));
    EXPECT_EQ(host.fetched, frames_from(0, 3));
    EXPECT_EQ(host.is_abort_calls, 4);
}

TEST_F(LoopTest, ADisconnectMidSweepEndsTheRun) {
    host.actions[3] = [this] { handle_disconnect(&run.state); };
    EXPECT_TRUE(serve_until_done(&run.state));
    EXPECT_EQ(host.fetched, frames_from(0, 2));
}

TEST_F(LoopTest, ANullFrameDuringReadAheadEndsTheRun) {
    host.missing_frames = {3};
    EXPECT_FALSE(serve_until_done(&run.state));
    EXPECT_EQ(host.fetched, frames_from(0, 4));
    EXPECT_EQ(run.frame_cells()[3], EMPTY_FRAME_CELL);
    EXPECT_EQ(run.state.produced_counter, 3u);
}

TEST_F(LoopTest, ANullFrameForARequestWakesTheClientAndEndsTheRun) {
    handle_request(&run.state, 50);  // a jump: no read-ahead afterwards
    host.missing_frames = {50};
    EXPECT_FALSE(serve_until_done(&run.state));
    EXPECT_EQ(host.fetched, std::vector<int32_t>{50});
    EXPECT_TRUE(run.event_taken());
    EXPECT_FALSE(run.state.pending);
    EXPECT_NE(*run.node_of(50).frame_cell, 50);
}

TEST_F(LoopTest, ARequestForAFrameInItsSlotFetchesNothingButWakesTheClient) {
    EXPECT_TRUE(pass());
    host.fetched.clear();
    run.state.requested_frame = 5;
    run.state.pending = true;
    EXPECT_TRUE(serve_pending_request(&run.state));
    EXPECT_TRUE(host.fetched.empty());
    EXPECT_TRUE(run.event_taken());
    EXPECT_FALSE(run.state.pending);
}

TEST_F(LoopTest, NoPendingRequestNoWork) {
    EXPECT_TRUE(serve_pending_request(&run.state));
    EXPECT_TRUE(host.fetched.empty());
    EXPECT_FALSE(run.event_taken());
}

TEST_F(LoopTest, WaitsForMessagesBetweenPasses) {
    host.post_ticks = true;
    // The first pass makes 1 + SPAN calls; the next pass begins after WaitMessage.
    const int first_of_second_pass = 2 + SPAN;
    host.actions[first_of_second_pass] = [this] { handle_disconnect(&run.state); };
    EXPECT_TRUE(serve_until_done(&run.state));
    EXPECT_EQ(host.is_abort_calls, first_of_second_pass);
    EXPECT_EQ(host.fetched, frames_from(0, SPAN));
}

// The span, (slots x 2 + 2) / 3, is what the first pass converts.
struct SpanCase {
    int32_t buffer_count;
    int32_t format;
    int32_t slots;
    int32_t span;
};

std::string name_of(const SpanCase& c) {
    return case_name(
        {name_part(c.buffer_count), "buffers", format_part(c.format), name_part(c.slots), "slots"});
}
void PrintTo(const SpanCase& c, std::ostream* out) {
    *out << name_of(c);
}

class SpanTest : public testing::TestWithParam<SpanCase> {};

TEST_P(SpanTest, TheFirstPassConvertsOneSpan) {
    const SpanCase& c = GetParam();
    HandBuiltRun run(WIDTH, HEIGHT, FRAMES, c.buffer_count);
    test_support::FakeEditor& host = run.host;
    ASSERT_TRUE(run.connect(c.format));
    ASSERT_EQ(run.state.slot_count, c.slots);
    bool done = false;
    EXPECT_TRUE(serve_pass(&run.state, &done));
    EXPECT_FALSE(done);
    EXPECT_EQ(host.fetched, frames_from(0, c.span));
}

INSTANTIATE_TEST_SUITE_P(
    SlotCounts, SpanTest,
    testing::Values(SpanCase{1, FORMAT_YC48, 1, 1}, SpanCase{4, FORMAT_YC48, 4, 3},
                    SpanCase{6, FORMAT_YC48, 6, 4}, SpanCase{6, FORMAT_RGB24, 12, 8},
                    SpanCase{6, FORMAT_YUY2, 18, 12}, SpanCase{32, FORMAT_YC48, 32, 22},
                    SpanCase{32, FORMAT_YV12, 96, 64}),
    [](const auto& info) { return name_of(info.param); });

TEST(EmptyClipTest, ASweepFetchesNothing) {
    HandBuiltRun run(WIDTH, HEIGHT, 0, 6);
    test_support::FakeEditor& host = run.host;
    ASSERT_TRUE(run.connect(FORMAT_YUY2));
    handle_position(&run.state, 5);
    EXPECT_EQ(run.state.position, 0);
    bool done = false;
    EXPECT_TRUE(serve_pass(&run.state, &done));
    EXPECT_TRUE(host.fetched.empty());
}

struct ProgressCase {
    int fills;
    int reports;
    uint32_t left;
};

std::string name_of(const ProgressCase& c) {
    return case_name(
        {name_part(c.fills), "fills", name_part(c.reports), "reports", name_part(c.left), "left"});
}
void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << name_of(c);
}

class ProgressTest : public LoopTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, ReportsOncePerFifteenFramesFromTheSixteenthOn) {
    const ProgressCase& c = GetParam();
    for (int32_t f = 0; f < c.fills; ++f) {
        handle_request(&run.state, f);
        ASSERT_TRUE(serve_pending_request(&run.state));
    }
    EXPECT_EQ(int(host.fetched.size()), c.fills);
    EXPECT_EQ(host.preview_updates, c.reports);
    ASSERT_EQ(int(host.rest_time.size()), c.reports);
    EXPECT_EQ(run.state.produced_counter, c.left);
    // The display shows the client's position and the clip's length.
    if (c.reports > 0) {
        const int last_report_fill = 16 + 15 * (c.reports - 1);
        EXPECT_EQ(host.rest_time.back(), std::make_pair(last_report_fill - 1, FRAMES));
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, ProgressTest,
                         testing::Values(ProgressCase{15, 0, 15}, ProgressCase{16, 1, 1},
                                         ProgressCase{30, 1, 15}, ProgressCase{31, 2, 1}),
                         [](const auto& info) { return name_of(info.param); });

// The fill itself, with converters that record how they were called.
struct ConverterCall {
    int which;  // 1 aligned, 2 unaligned
    uint8_t* destination;
    const uint8_t* source;
    int32_t bytes_per_pixel, height, width, src_stride, pitch;
    LONG cell_during;
};
std::vector<ConverterCall> converter_calls;
volatile LONG* watched_cell = nullptr;

void record(int which, uint8_t* d, const uint8_t* s, int32_t bpp, int32_t h, int32_t w,
            int32_t stride, int32_t pitch) {
    converter_calls.push_back(
        {which, d, s, bpp, h, w, stride, pitch, watched_cell ? *watched_cell : 0});
}
void record_aligned(uint8_t* d, const uint8_t* s, int32_t bpp, int32_t h, int32_t w, int32_t stride,
                    int32_t pitch) {
    record(1, d, s, bpp, h, w, stride, pitch);
}
void record_unaligned(uint8_t* d, const uint8_t* s, int32_t bpp, int32_t h, int32_t w,
                      int32_t stride, int32_t pitch) {
    record(2, d, s, bpp, h, w, stride, pitch);
}

TEST_F(LoopTest, TheFillChoosesTheConverterByTheFramesAlignment) {
    converter_calls.clear();
    run.state.plan->convert_aligned = record_aligned;
    run.state.plan->convert_unaligned = record_unaligned;
    run.state.plan->src_stride = 11;  // distinct values show the argument order
    run.state.plan->pitch = 24;
    for (const bool misaligned : {false, true}) {
        host.placement = misaligned ? test_support::FramePlacement::off_by_one
                                    : test_support::FramePlacement::aligned;
        const int32_t frame = misaligned ? 21 : 20;
        watched_cell = run.node_of(frame).frame_cell;
        handle_request(&run.state, frame);
        ASSERT_TRUE(serve_pending_request(&run.state));
        ASSERT_FALSE(converter_calls.empty());
        const ConverterCall& call = converter_calls.back();
        EXPECT_EQ(call.which, misaligned ? 2 : 1);
        EXPECT_EQ(call.destination, run.node_of(frame).slot);
        EXPECT_EQ(call.source, host.last_frame);
        EXPECT_EQ(call.bytes_per_pixel, 2);
        EXPECT_EQ(call.height, HEIGHT);
        EXPECT_EQ(call.width, WIDTH);
        EXPECT_EQ(call.src_stride, 11);
        EXPECT_EQ(call.pitch, 24);
        EXPECT_EQ(call.cell_during, EMPTY_FRAME_CELL)
            << "the cell is emptied before the slot is written";
        EXPECT_EQ(*run.node_of(frame).frame_cell, frame);
    }
    EXPECT_EQ(converter_calls.size(), 2u);
    watched_cell = nullptr;
}

// A client that connected before the frame area was prepared: between passes
// the loop touches what is left, one serving step at a time, so a request
// that comes meanwhile waits for no more than one step; and the section ends
// byte for byte as a run without the preparation leaves it.
TEST(ServingPreparation, WhatIsLeftIsPreparedBetweenPassesAStepAtATime) {
    // 640 x 480 with 6 buffers: a frame area of some forty serving steps.
    constexpr int32_t W = 640, H = 480, N = 30;
    std::vector<uint8_t> sections[2];
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared between passes" : "not prepared");
        HandBuiltRun run(W, H, N, 6);
        test_support::FakeEditor& host = run.host;
        ASSERT_TRUE(run.connect(FORMAT_YUY2));
        const uint32_t frame_area = static_cast<uint32_t>(run.slot_offsets()[0]);
        if (prepared) {
            // Without a section size the loop has nothing to prepare (the
            // state of every other case here).
            run.state.section_size = static_cast<uint32_t>(run.section_size);
            run.state.prepared_offset = frame_area;
            ASSERT_GT(run.state.section_size - frame_area, 8 * SERVING_PREPARE_STEP_BYTES);
        }
        host.post_ticks = true;
        std::vector<uint32_t> seen;  // prepared_offset at each look for messages
        for (int call = 1; call < 1000; ++call) {
            host.actions[call] = [&] {
                seen.push_back(run.state.prepared_offset);
                // The client reads on once mid-sweep, and leaves at the same look
                // in both runs, well after the preparation is done.
                if (seen.size() == 3) handle_position(&run.state, 1);
                if (seen.size() == 300) handle_disconnect(&run.state);
            };
        }
        EXPECT_TRUE(serve_until_done(&run.state));
        EXPECT_EQ(run.state.prepared_offset, run.state.section_size);
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i] - seen[i - 1], SERVING_PREPARE_STEP_BYTES) << "look " << i;
        EXPECT_EQ(seen.size(), 300u);
        if (prepared) {
            const auto steps = std::count_if(seen.begin(), seen.end(), [&](uint32_t offset) {
                return offset != run.state.section_size;
            });
            EXPECT_GT(steps, 8) << "the preparation went in steps";
        }
        sections[prepared].assign(run.view, run.view + run.section_size);
    }
    ASSERT_EQ(sections[0].size(), sections[1].size());
    const auto mismatch =
        std::mismatch(sections[0].begin(), sections[0].end(), sections[1].begin());
    EXPECT_TRUE(mismatch.first == sections[0].end())
        << "differs at byte " << (mismatch.first - sections[0].begin());
}

}  // namespace

namespace {

// A 4K frame is converted by helper threads beside the serving thread, made
// at the first frame and ended by the run's teardown; a second run in the
// same process starts its own and leaves none behind either. A small frame
// gets none. The slots hold what one thread alone writes.
TEST(ServingWorkers, ALargeFrameHasHelpersForTheRunAndTheTeardownEndsThem) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t threads_before = test_support::thread_count();
    ASSERT_GT(threads_before, 0u);
    struct Case {
        int32_t width, height;
        bool helped;
    };
    const Case cases[] = {{3840, 2160, system.dwNumberOfProcessors > 1},
                          {3840, 2160, system.dwNumberOfProcessors > 1},
                          {1280, 720, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        HandBuiltRun run(c.width, c.height, 4, 1);
        ASSERT_TRUE(run.connect(FORMAT_YV12));
        for (int32_t frame = 0; frame < 2; ++frame) {
            handle_request(&run.state, frame);
            ASSERT_TRUE(serve_pending_request(&run.state));
            const SlotNode& node = run.node_of(frame);
            ASSERT_EQ(*node.frame_cell, frame);
            // What the plan's converter makes of the editor's frame alone.
            const ConversionPlan& plan = *run.state.plan;
            const std::vector<uint8_t> host_frame =
                test_support::FakeEditor::pattern_frame(frame, FOURCC_YUY2, c.width, c.height);
            std::vector<uint8_t> alone(size_t(plan.pitch) * size_t(c.height) * 3 / 2);
            plan.convert_unaligned(alone.data(), host_frame.data(), 2, plan.height, plan.width,
                                   plan.src_stride, plan.pitch);
            ASSERT_TRUE(std::equal(alone.begin(), alone.end(), node.slot)) << "frame " << frame;
        }
        EXPECT_EQ(run.state.workers != nullptr, c.helped);
        if (c.helped) {
            EXPECT_GT(test_support::thread_count(), threads_before)
                << "the helpers run during the run";
        }
        // The run's one teardown, without the parts a hand-built run does not have.
        delete[] run.state.slot_nodes;
        run.state.slot_nodes = nullptr;
        run.state.view = nullptr;
        close_serving(&run.state);
        EXPECT_EQ(run.state.workers, nullptr);
        EXPECT_EQ(test_support::thread_count(), threads_before)
            << "a helper thread outlived the run";
    }
}

}  // namespace
