/*
 * Renders the built-in pattern for each host layout, computing every colour in YC48 terms and
 * converting it per layout. Each layout keeps its own Rendered slot. The still background is
 * converted once into that slot. After that, each new frame first restores the background over the
 * three areas the previous frame drew: the square, the number block and the stamp. It then draws
 * all three again and records their areas. Asking again for the frame last drawn in a layout
 * returns the kept buffer as it is.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int YC48_WHITE = 4096;
constexpr int MOVE_PER_FRAME = 8;

// Rounds to the nearest integer and holds the result in 0..255; e.g. 300.4 gives 255 and -3 gives
// 0.
uint8_t clamp_byte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// BT.601 from 0..1 RGB into YC48 terms.
Yc48Pixel from_rgb(double r, double g, double b) {
    // For inputs in 0..1, dividing by 1.772 and 1.402 keeps Cb and Cr within -0.5..0.5, so after
    // scaling by 4096 they stay within -2048..2048. E.g. blue at 0.75 gives y 0.0855 and cb 0.375,
    // that is Y 350 and Cb 1536.
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = (b - y) / 1.772;
    const double cr = (r - y) / 1.402;
    return {static_cast<int16_t>(std::lround(y * YC48_WHITE)),
            static_cast<int16_t>(std::lround(cb * YC48_WHITE)),
            static_cast<int16_t>(std::lround(cr * YC48_WHITE))};
}

constexpr Yc48Pixel BLACK = {0, 0, 0};
constexpr Yc48Pixel WHITE = {YC48_WHITE, 0, 0};

// Block digits, 3 x 5 cells, one row of three bits per entry (bit 2 leftmost).
constexpr uint8_t DIGIT_ROWS[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

}  // namespace

uint8_t yc48_to_yuy2_luma(int y) {
    // Maps 0..4096 to 16..235; e.g. Y 2048 gives 16 + 109.5 = 125.5, which rounds to 126.
    return clamp_byte(16.0 + y * 219.0 / 4096.0);
}

uint8_t yc48_to_yuy2_chroma(int c) {
    // Maps -2048..2048 to 16..240 around 128; e.g. Cb 1536 gives 128 + 84 = 212.
    return clamp_byte(128.0 + c * 224.0 / 4096.0);
}

void yc48_to_rgb(const Yc48Pixel& pixel, uint8_t& r, uint8_t& g, uint8_t& b) {
    // Scales YC48 to 0..255 before the BT.601 matrix; e.g. white (Y 4096, no chroma) gives 255 in
    // all three channels.
    const double scale = 255.0 / 4096.0;
    const double y = pixel.y * scale;
    const double cb = pixel.cb * scale;
    const double cr = pixel.cr * scale;
    r = clamp_byte(y + 1.402 * cr);
    g = clamp_byte(y - 0.344136 * cb - 0.714136 * cr);
    b = clamp_byte(y + 1.772 * cb);
}

TestPattern::TestPattern(int width, int height, int frame_count, int rate, int scale)
    : width_(width), height_(height), frame_count_(frame_count), rate_(rate), scale_(scale) {}

Yc48Pixel TestPattern::background_pixel(int x, int y) const {
    // Integer division places the split; e.g. a height of 480 gives 320 rows of bars above 160
    // rows of ramp.
    if (y < height_ * 2 / 3) {
        // 75% bars: white, yellow, cyan, green, magenta, red, blue.
        static const Yc48Pixel bars[7] = {from_rgb(0.75, 0.75, 0.75), from_rgb(0.75, 0.75, 0),
                                          from_rgb(0, 0.75, 0.75),    from_rgb(0, 0.75, 0),
                                          from_rgb(0.75, 0, 0.75),    from_rgb(0.75, 0, 0),
                                          from_rgb(0, 0, 0.75)};
        // The table is built on first use. The formula x * 7 / width maps columns 0..width-1 onto
        // bars 0..6; e.g. at width 720, column 102 gives 714 / 720 = bar 0 and column 103 gives
        // 721 / 720 = bar 1.
        return bars[static_cast<int64_t>(x) * 7 / width_];
    }
    // Dividing by width - 1 makes the last column exactly 4096, and the floor of 1 avoids a
    // division by zero at width 1. E.g. at width 720, column 719 gives 4096 and column 360 gives
    // 1474560 / 719 = 2050.
    const int span = std::max(1, width_ - 1);
    return {static_cast<int16_t>(static_cast<int64_t>(x) * YC48_WHITE / span), 0, 0};
}

void TestPattern::render_background(HostLayout layout, std::vector<uint8_t>& out) const {
    const size_t row_bytes =
        static_cast<size_t>(width_) * static_cast<size_t>(host_bytes_per_pixel(layout));
    out.resize(row_bytes * static_cast<size_t>(height_));
    std::vector<Yc48Pixel> row(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) row[static_cast<size_t>(x)] = background_pixel(x, y);
        // Each image row is built once as YC48 pixels and then written in the layout. RGB24 stores
        // rows bottom first, so image row y lands in stored row height - 1 - y.
        switch (layout) {
            case HostLayout::YC48:
                std::memcpy(out.data() + row_bytes * static_cast<size_t>(y), row.data(), row_bytes);
                break;
            case HostLayout::YUY2: {
                uint8_t* dst = out.data() + row_bytes * static_cast<size_t>(y);
                // Each pair of pixels shares one U and one V, the truncated mean of their Cb and
                // Cr. With an odd width, the last pixel pairs with itself and only its Y and U are
                // written, which fills the row's width * 2 bytes exactly.
                for (int x = 0; x < width_; x += 2) {
                    const Yc48Pixel& left = row[static_cast<size_t>(x)];
                    const Yc48Pixel& right = row[static_cast<size_t>(std::min(x + 1, width_ - 1))];
                    dst[2 * x] = yc48_to_yuy2_luma(left.y);
                    dst[2 * x + 1] = yc48_to_yuy2_chroma((left.cb + right.cb) / 2);
                    if (x + 1 < width_) {
                        dst[2 * x + 2] = yc48_to_yuy2_luma(right.y);
                        dst[2 * x + 3] = yc48_to_yuy2_chroma((left.cr + right.cr) / 2);
                    }
                }
                break;
            }
            case HostLayout::RGB24: {
                uint8_t* dst = out.data() + row_bytes * static_cast<size_t>(height_ - 1 - y);
                for (int x = 0; x < width_; ++x)
                    yc48_to_rgb(row[static_cast<size_t>(x)], dst[3 * x + 2], dst[3 * x + 1],
                                dst[3 * x]);
                break;
            }
        }
    }
}

// Clips an area to the frame; in YUY2 the columns widen to whole pixel pairs
// so each pair keeps one colour. False when nothing is left.
bool TestPattern::clip(HostLayout layout, Area& area) const {
    if (layout == HostLayout::YUY2) {
        // Rounds x0 down and x1 up to even before clamping, so a fill covers whole Y U Y V groups;
        // e.g. columns 5..9 become 4..10.
        area.x0 &= ~1;
        area.x1 = (area.x1 + 1) & ~1;
    }
    area.x0 = std::max(area.x0, 0);
    area.y0 = std::max(area.y0, 0);
    area.x1 = std::min(area.x1, width_);
    area.y1 = std::min(area.y1, height_);
    return area.x0 < area.x1 && area.y0 < area.y1;
}

// Fills image rows y0..y1-1 and columns x0..x1-1, clipped to the frame.
void TestPattern::fill(HostLayout layout, std::vector<uint8_t>& out, int x0, int y0, int x1, int y1,
                       const Yc48Pixel& colour) const {
    Area area{x0, y0, x1, y1};
    if (!clip(layout, area)) return;
    x0 = area.x0;
    y0 = area.y0;
    x1 = area.x1;
    y1 = area.y1;
    const size_t row_bytes =
        static_cast<size_t>(width_) * static_cast<size_t>(host_bytes_per_pixel(layout));
    uint8_t rgb[3];
    // The colour is converted once per fill, not once per pixel, and the bytes go into rgb in the
    // B, G, R order that RGB24 stores.
    yc48_to_rgb(colour, rgb[2], rgb[1], rgb[0]);
    const uint8_t luma = yc48_to_yuy2_luma(colour.y);
    const uint8_t u = yc48_to_yuy2_chroma(colour.cb);
    const uint8_t v = yc48_to_yuy2_chroma(colour.cr);
    for (int y = y0; y < y1; ++y) {
        const int stored_row = layout == HostLayout::RGB24 ? height_ - 1 - y : y;
        uint8_t* dst = out.data() + row_bytes * static_cast<size_t>(stored_row);
        for (int x = x0; x < x1; ++x) {
            switch (layout) {
                case HostLayout::YC48:
                    std::memcpy(dst + 6 * x, &colour, 6);
                    break;
                case HostLayout::YUY2:
                    dst[2 * x] = luma;
                    // Even columns carry U and odd columns carry V. That gives one colour per pair
                    // only because clip has already widened the area to whole pairs.
                    dst[2 * x + 1] = (x & 1) == 0 ? u : v;
                    break;
                case HostLayout::RGB24:
                    std::memcpy(dst + 3 * x, rgb, 3);
                    break;
            }
        }
    }
}

// Puts the background back over an area an earlier frame drew on.
void TestPattern::restore(HostLayout layout, Rendered& rendered, Area area) const {
    // The recorded area is clipped here the same way it was when drawn, so in YUY2 the same
    // widened columns are put back.
    if (!clip(layout, area)) return;
    const size_t pixel_bytes = static_cast<size_t>(host_bytes_per_pixel(layout));
    const size_t row_bytes = static_cast<size_t>(width_) * pixel_bytes;
    const size_t offset = static_cast<size_t>(area.x0) * pixel_bytes;
    const size_t bytes = static_cast<size_t>(area.x1 - area.x0) * pixel_bytes;
    for (int y = area.y0; y < area.y1; ++y) {
        const int stored_row = layout == HostLayout::RGB24 ? height_ - 1 - y : y;
        const size_t at = row_bytes * static_cast<size_t>(stored_row) + offset;
        std::memcpy(rendered.frame.data() + at, rendered.background.data() + at, bytes);
    }
}

TestPattern::Area TestPattern::draw_number(HostLayout layout, std::vector<uint8_t>& out,
                                           int frame) const {
    const std::string digits = std::to_string(frame);
    // The digit cell scales with the height and is at least 2 pixels; e.g. a height of 480 gives
    // cell 12 and glyphs 48 pixels wide.
    const int cell = std::max(2, height_ / 40);
    const int top = width_ >= 64 ? 2 * cell : cell;  // below the stamp row
    const int glyph_width = 4 * cell;                // three cells and a gap
    const int count = static_cast<int>(digits.size());
    // The black block leaves one cell of margin to the left, to the right and above, and one below
    // the five digit rows. E.g. frame 123 at cell 12 with top 24 covers columns 0..167 and rows
    // 12..95.
    const Area block{0, top - cell, cell + count * glyph_width + cell, top + 6 * cell};
    fill(layout, out, block.x0, block.y0, block.x1, block.y1, BLACK);
    for (int i = 0; i < count; ++i) {
        const int left = cell + i * glyph_width;
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 3; ++column) {
                // Column 0 tests bit 2, so the bits run from left to right. A clear bit leaves the
                // block's black showing.
                if ((DIGIT_ROWS[digits[static_cast<size_t>(i)] - '0'][row] >> (2 - column) & 1) ==
                    0)
                    continue;
                const int x = left + column * cell;
                const int y = top + row * cell;
                fill(layout, out, x, y, x + cell, y + cell, WHITE);
            }
        }
    }
    return block;
}

TestPattern::Area TestPattern::draw_stamp(HostLayout layout, std::vector<uint8_t>& out,
                                          int frame) const {
    // Cells are kept even so that each stays a whole number of YUY2 pairs; e.g. width 720 gives
    // cell 22 and a stamp 704 columns wide.
    const int cell = (width_ / 32) & ~1;
    // The empty area returned here fails clip, so the later restore skips it.
    if (width_ < 64 || cell == 0) return Area{0, 0, 0, 0};
    for (int bit = 0; bit < 32; ++bit) {
        // The leftmost cell shows bit 31; frame() has already rejected negative frame numbers
        // before this is reached.
        const bool one = (static_cast<uint32_t>(frame) >> (31 - bit) & 1u) != 0;
        fill(layout, out, bit * cell, 0, (bit + 1) * cell, 1, one ? WHITE : BLACK);
    }
    return Area{0, 0, 32 * cell, 1};
}

const uint8_t* TestPattern::frame(int frame, HostLayout layout) {
    if (frame < 0 || frame >= frame_count_) return nullptr;
    // The slot is indexed by the layout's enum value, 0..2.
    Rendered& rendered = rendered_[static_cast<int>(layout)];
    // frame_number starts at -1, so the first request for each layout always draws.
    if (rendered.frame_number == frame) return rendered.frame.data();
    // The background is converted once and copied once; after that a frame
    // only puts it back where the previous frame drew and draws anew.
    if (rendered.background.empty()) {
        render_background(layout, rendered.background);
        rendered.frame = rendered.background;
    }
    // All of the previous frame's areas are restored before anything new is drawn. This way the
    // square leaves no trail, and a shorter number leaves no old digits behind.
    for (const Area& area : rendered.drawn) restore(layout, rendered, area);
    rendered.drawn.clear();
    // The side is a sixth of the height, at least 2 and at most the width. E.g. 720x480 gives side
    // 80 and travel 640, so frame 100 is drawn at 800 % 640 = 160. The product is taken in 64 bits
    // so frame * 8 cannot overflow int.
    const int side = std::max(2, std::min(height_ / 6, width_));
    const int travel = std::max(1, width_ - side);
    const int left = static_cast<int>(static_cast<int64_t>(frame) * MOVE_PER_FRAME % travel);
    const int top = height_ / 2 - side / 2;
    fill(layout, rendered.frame, left, top, left + side, top + side, WHITE);
    rendered.drawn.push_back(Area{left, top, left + side, top + side});
    // The number and the stamp are drawn after the square, so they stay on top wherever they
    // overlap it.
    rendered.drawn.push_back(draw_number(layout, rendered.frame, frame));
    rendered.drawn.push_back(draw_stamp(layout, rendered.frame, frame));
    rendered.frame_number = frame;
    return rendered.frame.data();
}
