// Tables a client trusts are checked for alignment as well as bounds: a slot
// offset or a pitch off the alignment of the format's samples is refused
// before anything reads the slot with typed loads (YC48's 16-bit samples go
// through the YUV4MPEG2 row kernels in place). The asan preset builds this
// with UndefinedBehaviorSanitizer, which ends the run on a misaligned load.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/client_handle.h"
#include "client/section_check.h"
#include "convert/y4m_rows.h"
#include "fake_server.h"

namespace {

void poke(FakeServer& server, int32_t offset, int32_t value) {
    std::memcpy(server.view() + offset, &value, 4);
}

int32_t slot_offset(FakeServer& server, int slot) {
    int32_t value = 0;
    std::memcpy(&value, server.view() + server.header()->slot_offsets_offset + 4 * slot, 4);
    return value;
}

// Maps every row of a lent YC48 slot as `vesk read` does.
struct Yc48Rows {
    int32_t width, height, pitch;
    int rows = 0;
};

void widen_every_row(const uint8_t* slot, void* context) {
    auto* rows = static_cast<Yc48Rows*>(context);
    std::vector<uint8_t> y(2 * rows->width), cb(2 * rows->width), cr(2 * rows->width);
    for (int32_t r = 0; r < rows->height; ++r) {
        y4m_rows().widen_yc48(slot + static_cast<size_t>(r) * rows->pitch, rows->width, y.data(),
                              cb.data(), cr.data());
        ++rows->rows;
    }
}

struct ShiftCase {
    int32_t format;
    int32_t shift;  // bytes added to slot 0's offset at the connect
    bool opens;
};

// YC48 needs 2-byte aligned slots; the 8-bit formats are read byte by byte.
const ShiftCase SHIFT_CASES[] = {
    {FORMAT_YC48, 0, true},  {FORMAT_YC48, 1, false},         {FORMAT_YC48, 3, false},
    {FORMAT_YC48, 2, true},  {FORMAT_YUY2, 1, true},          {FORMAT_YV12, 1, true},
    {FORMAT_RGB24, 1, true}, {FORMAT_RGB24_FLIPPED, 3, true},
};

TEST(SlotAlignment, AnOffsetOffTheSamplesAlignmentIsRefusedAtTheConnect) {
    for (const ShiftCase& c : SHIFT_CASES) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " shift " + std::to_string(c.shift));
        FakeServer server;
        FakeGeometry geometry;
        geometry.width = 16;
        geometry.height = 4;
        server.on_connect = [&](FakeServer& s, int32_t format, int32_t) -> LRESULT {
            const LRESULT answer = s.carve(format);
            poke(s, s.header()->slot_offsets_offset, slot_offset(s, 0) + c.shift);
            return answer;
        };
        const std::string name = unique_section_name("align");
        ASSERT_TRUE(server.start(name, geometry));
        ClientHandle* handle = client_open_format(("/d/" + name).c_str(), c.format);
        EXPECT_EQ(handle != nullptr, c.opens);
        if (handle != nullptr) {
            const uint8_t* slot = client_request_frame(handle, 0);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot - handle->view, slot_offset(server, 0));
        }
        client_close(handle);
    }
}

// The same check on every request: an entry scribbled after the connect makes
// the read fail instead of lending a misaligned slot to the row kernels.
TEST(SlotAlignment, AnEntryScribbledAfterTheConnectFailsTheRead) {
    FakeServer server;
    FakeGeometry geometry;
    geometry.width = 16;
    geometry.height = 4;
    const std::string name = unique_section_name("scribble");
    ASSERT_TRUE(server.start(name, geometry));
    ClientHandle* handle = client_open_format(("/d/" + name).c_str(), FORMAT_YC48);
    ASSERT_NE(handle, nullptr);
    Yc48Rows rows{handle->width, handle->height, handle->pitch};
    ASSERT_TRUE(client_use_frame(handle, 0, widen_every_row, &rows));
    EXPECT_EQ(rows.rows, geometry.height);

    const int32_t good = slot_offset(server, 1);
    for (const int32_t shift : {1, 3, -1}) {
        poke(server, server.header()->slot_offsets_offset + 4, good + shift);
        rows.rows = 0;
        EXPECT_FALSE(client_use_frame(handle, 1, widen_every_row, &rows)) << shift;
        EXPECT_EQ(rows.rows, 0) << "nothing was read from the slot";
        EXPECT_EQ(client_request_frame(handle, 1), nullptr) << shift;
    }
    poke(server, server.header()->slot_offsets_offset + 4, good);
    EXPECT_TRUE(client_use_frame(handle, 1, widen_every_row, &rows));
    client_close(handle);
}

// A YC48 pitch that is not a whole number of samples would misalign every
// other row: refused at the connect.
TEST(SlotAlignment, AnOddYc48PitchIsRefused) {
    FakeServer server;
    FakeGeometry geometry;
    geometry.width = 16;
    geometry.height = 4;
    server.on_connect = [&](FakeServer& s, int32_t format, int32_t) -> LRESULT {
        const LRESULT answer = s.carve(format);
        s.header()->pitch += 1;
        return answer;
    };
    const std::string name = unique_section_name("pitch");
    ASSERT_TRUE(server.start(name, geometry));
    EXPECT_EQ(client_open_format(("/d/" + name).c_str(), FORMAT_YC48), nullptr);
}

}  // namespace
