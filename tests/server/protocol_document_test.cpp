// docs/protocol.md against the server: a peer written from the document
// alone computes every position below with the document's formulas, which
// this file writes out again on its own (nothing from common/ or server/
// computes them), and finds each where the server put it, for every buffer
// count from 1 to 32, every format code, two row alignments and two name
// lengths (the table offset T moves with the name). The server is the real
// one: open_serving creates the named section and handle_connect carves it
// as the window procedure would on WM_SRV_CONNECT; the section is looked at
// through a view of its own, opened by name as a peer opens it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scratch_files.h"
#include "server/lifecycle.h"
#include "server/request_handling.h"
#include "test_host.h"

using namespace test_support;

namespace {

// ---- The document's formulas ------------------------------------------------

uint64_t r128(uint64_t x) {
    return (x + 127) / 128 * 128;
}

// "Format codes": the code's multiplier, the bytes of a slot row per pixel,
// whether the slot holds two chroma planes after the rows (YV12), and the
// frame sides that must be even.
struct DocumentFormat {
    int32_t code;
    uint64_t multiplier;
    uint64_t unit;
    bool chroma_planes;
    bool even_width;
    bool even_height;
};
constexpr DocumentFormat DOCUMENT_FORMATS[] = {
    {1, 2, 3, false, false, false},  // RGB24, rows bottom-up
    {2, 2, 3, false, false, false},  // RGB24, rows top-down
    {3, 3, 2, false, true, false},   // YUY2
    {4, 3, 1, true, true, true},     // YV12
    {5, 3, 1, true, true, true},     // YV12, chroma per field
    {6, 1, 6, false, false, false},  // YC48
};

struct DocumentLayout {
    uint64_t T, C, D;             // at open, for N
    uint64_t S;                   // one creation slot
    uint64_t published;           // P: where the write counters begin
    uint64_t total;               // P and the counter table: the section's size
    bool accepted;                // the connect is answered with the code
    uint64_t pitch, frame_bytes;  // after an accepted connect
    uint64_t n, slot_size, C2, D2;
};

DocumentLayout document_layout(uint64_t L, uint64_t N, uint64_t w, uint64_t h,
                               const DocumentFormat& f, int64_t alignment) {
    DocumentLayout d{};
    d.T = (L + 260) / 128 * 128;
    d.C = r128(d.T + 4 * N);
    d.D = r128(d.C + 4 * N);
    d.S = r128(6 * w) * h + 384;
    // The tables' room is laid out for 3N entries whatever the format.
    const uint64_t room_for_3n = r128(r128(d.T + 4 * 3 * N) + 4 * 3 * N);
    d.published = d.S * N + room_for_3n;
    d.total = d.published + r128(8 + 4 * 3 * N);

    d.n = N * f.multiplier;
    d.slot_size = d.S * N / d.n / 16 * 16;
    d.C2 = r128(d.T + 4 * d.n);
    d.D2 = r128(d.C2 + 4 * d.n);
    const uint64_t a = alignment == 0 ? 1 : static_cast<uint64_t>(alignment);
    d.pitch = (w * f.unit + a - 1) / a * a;
    d.frame_bytes = d.pitch * h + (f.chroma_planes ? d.pitch * h / 2 : 0);
    d.accepted = !(f.even_width && w % 2 != 0) && !(f.even_height && h % 2 != 0) &&
                 d.pitch % f.unit == 0 && d.frame_bytes <= d.slot_size;
    return d;
}

// ---- The server's section, seen by name ---------------------------------------

struct PeerView {
    explicit PeerView(const std::string& name) {
        mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
        if (mapping != nullptr)
            view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        MEMORY_BASIC_INFORMATION info{};
        if (view != nullptr && VirtualQuery(view, &info, sizeof info) != 0)
            mapped = static_cast<uint64_t>(info.RegionSize);
    }
    ~PeerView() {
        if (view != nullptr) UnmapViewOfFile(view);
        if (mapping != nullptr) CloseHandle(mapping);
    }
    int32_t field(uint64_t offset) const {
        int32_t value;
        std::memcpy(&value, view + offset, 4);
        return value;
    }
    uint32_t word(uint64_t offset) const { return static_cast<uint32_t>(field(offset)); }
    HANDLE mapping = nullptr;
    uint8_t* view = nullptr;
    uint64_t mapped = 0;
};

struct GuardedState {
    ServeState state{};
    ~GuardedState() { close_serving(&state); }
};

struct Geometry {
    int32_t width, height, alignment;
};

class ProtocolDocumentTest : public ::testing::TestWithParam<int32_t> {
  protected:
    void SetUp() override {
        directory_ = make_temporary_directory("protocol-document");
        ASSERT_FALSE(directory_.empty());
        saved_settings_ = server_settings();
    }
    void TearDown() override {
        server_settings() = saved_settings_;
        remove_tree(directory_);
    }
    // One serving run of `name`, connected for `format`, checked against the
    // document.
    void check_run(const std::string& name, int32_t N, const DocumentFormat& f, Geometry g);

    std::string directory_;
    ServerSettings saved_settings_{};
};

void ProtocolDocumentTest::check_run(const std::string& name, int32_t N, const DocumentFormat& f,
                                     Geometry g) {
    SCOPED_TRACE("N " + std::to_string(N) + ", format " + std::to_string(f.code) + ", " +
                 std::to_string(g.width) + "x" + std::to_string(g.height) + ", alignment " +
                 std::to_string(g.alignment) + ", name length " + std::to_string(name.size()));
    const DocumentLayout d =
        document_layout(name.size(), static_cast<uint64_t>(N), static_cast<uint64_t>(g.width),
                        static_cast<uint64_t>(g.height), f, g.alignment);
    server_settings().buffer_count = N;
    SpineExport host(directory_ + "/" + name, g.width, g.height, 10);
    GuardedState guarded;
    ServeState& state = guarded.state;
    init_serve_state(&state, &host.record, &server_settings());
    ASSERT_TRUE(open_serving(&state));

    PeerView peer(name);
    ASSERT_NE(peer.view, nullptr);
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(peer.mapped, (d.total + page - 1) / page * page) << "the section's size";

    // At open: N slots, the tables at T and C.
    EXPECT_EQ(peer.field(0), 2);
    EXPECT_EQ(peer.field(4), 0);
    EXPECT_EQ(peer.field(16), 0);
    EXPECT_EQ(peer.field(32), N);
    EXPECT_EQ(peer.field(36), static_cast<int32_t>(d.C));
    EXPECT_EQ(peer.field(40), static_cast<int32_t>(d.T));
    EXPECT_EQ(peer.field(44), 128);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(peer.view + 128)), name + ".evt");
    // The write counters at P: the magic, 3N counters, all zero.
    EXPECT_EQ(peer.word(d.published), 0x51534B56u);
    EXPECT_EQ(peer.word(d.published + 4), static_cast<uint32_t>(3 * N));
    for (uint64_t i = 0; i < 3 * static_cast<uint64_t>(N); ++i)
        ASSERT_EQ(peer.word(d.published + 8 + 4 * i), 0u) << "counter " << i;

    const LRESULT answer = handle_connect(&state, f.code, g.alignment);
    if (!d.accepted) {
        EXPECT_EQ(answer, 0) << "the document refuses this connect";
        EXPECT_EQ(peer.field(4), 0);
        EXPECT_EQ(peer.field(32), N);
        return;
    }
    ASSERT_EQ(answer, f.code) << "the document accepts this connect";
    // After the connect: n slots, the cells at C', the slots from D' on.
    EXPECT_EQ(peer.field(4), f.code);
    EXPECT_EQ(peer.field(16), static_cast<int32_t>(d.pitch));
    EXPECT_EQ(peer.field(32), static_cast<int32_t>(d.n));
    EXPECT_EQ(peer.field(36), static_cast<int32_t>(d.C2));
    EXPECT_EQ(peer.field(40), static_cast<int32_t>(d.T));
    for (uint64_t i = 0; i < d.n; ++i) {
        SCOPED_TRACE("slot " + std::to_string(i));
        const uint64_t offset = d.D2 + i * d.slot_size;
        EXPECT_EQ(peer.word(d.T + 4 * i), offset);
        EXPECT_EQ(peer.field(d.C2 + 4 * i), -1);
        // Every slot's frame ends before the counters begin.
        EXPECT_LE(offset + d.frame_bytes, d.published);
    }
    // The counters stay where they were, one for each of the n slots.
    EXPECT_EQ(peer.word(d.published), 0x51534B56u);
    EXPECT_GE(peer.word(d.published + 4), d.n);
}

TEST_P(ProtocolDocumentTest, EveryPositionIsWhereTheDocumentPutsIt) {
    const int32_t N = GetParam();
    const std::string short_name = unique_file_name("doc", ".avu");
    // A name long enough to move T to the next 128-byte block.
    std::string long_name = unique_file_name("doc", ".avu");
    long_name.insert(0, std::string(150 - long_name.size(), 'x'));
    const Geometry geometries[] = {{64, 16, 0}, {42, 6, 0}, {40, 6, 16}, {33, 7, 128}};
    for (const DocumentFormat& f : DOCUMENT_FORMATS) {
        for (const Geometry& g : geometries) check_run(short_name, N, f, g);
        check_run(long_name, N, f, geometries[0]);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(BufferCounts, ProtocolDocumentTest, testing::Range(1, 33));

// The document's own examples, as it prints them.
TEST(ProtocolDocumentExamples, TheWorkedExamplesHold) {
    const DocumentFormat& yuy2 = DOCUMENT_FORMATS[2];
    // "1920 x 1080, 6 buffers, out.avu"
    const DocumentLayout d = document_layout(7, 6, 1920, 1080, yuy2, 0);
    EXPECT_EQ(d.T, 256u);
    EXPECT_EQ(d.C, 384u);
    EXPECT_EQ(d.D, 512u);
    EXPECT_EQ(d.S, 12441984u);
    EXPECT_EQ(d.published, 74652416u);
    EXPECT_EQ(d.total, 74652544u);
    EXPECT_EQ(d.n, 18u);
    EXPECT_EQ(d.C2, 384u);
    EXPECT_EQ(d.D2, 512u);
    EXPECT_EQ(d.pitch, 3840u);
    // "11 buffers": the counters lie past S x N + D.
    const DocumentLayout e = document_layout(7, 11, 1920, 1080, yuy2, 0);
    EXPECT_EQ(e.D, 512u);
    EXPECT_EQ(e.C2, 512u);
    EXPECT_EQ(e.D2, 768u);
    EXPECT_EQ(e.published, 12441984u * 11 + 768);
}

}  // namespace
