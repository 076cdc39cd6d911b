// The built-in clip of `vesk serve`: a moving test pattern whose every frame
// shows its own number, so a frame delivered in the wrong place is seen.
//
// What a frame shows (image rows counted from the top):
//   - the upper two thirds: seven 75% colour bars (white, yellow, cyan,
//     green, magenta, red, blue); the lower third: a luma ramp, black at the
//     left to white at the right;
//   - a white square, a sixth of the height on a side, that moves 8 pixels to
//     the right per frame across the middle of the picture and wraps around;
//   - the frame number in decimal, white block digits on black, at the top left;
//   - row 0 as a machine-readable stamp when the width is at least 64: 32 cells
//     of (width / 32, rounded down to even) pixels, bit 31 of the frame number
//     first, white (Y 4096) for a one and black (Y 0) for a zero.
//
// The pattern is drawn in the editor's YC48 terms (Y 0 = black to 4096 =
// white, Cb and Cr -2048 to 2048, BT.601 colour) and delivered in three layouts:
//   - YC48: 6 bytes a pixel, int16 Y, Cb, Cr, top row first.
//   - YUY2: bytes Y0 U Y1 V for each pair of pixels, top row first, BT.601
//     limited range: Y8 = 16 + Y x 219 / 4096, U/V = 128 + C x 224 / 4096
//     (rounded, clamped to 0..255); a pair's U and V are the mean of its two
//     pixels' Cb and Cr. An odd width ends each row with one Y and one U.
//   - RGB24: a DIB as the editor gives it, bottom row first, bytes B, G, R,
//     full range: R = Y + 1.402 Cr, G = Y - 0.344136 Cb - 0.714136 Cr,
//     B = Y + 1.772 Cb on Y, Cb, Cr scaled by 255 / 4096, rounded and clamped.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_source.h"

// One pixel in YC48 terms.
struct Yc48Pixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};

// The layout conversions, exposed so tests can check a delivered frame.
uint8_t yc48_to_yuy2_luma(int y);
uint8_t yc48_to_yuy2_chroma(int c);
void yc48_to_rgb(const Yc48Pixel& pixel, uint8_t& r, uint8_t& g, uint8_t& b);

class TestPattern final : public FrameSource {
  public:
    TestPattern(int width, int height, int frame_count, int rate, int scale);

    int width() const override { return width_; }
    int height() const override { return height_; }
    int frame_count() const override { return frame_count_; }
    int rate() const override { return rate_; }
    int scale() const override { return scale_; }
    const uint8_t* frame(int frame, HostLayout layout) override;

  private:
    // Image columns x0..x1-1 and rows y0..y1-1.
    struct Area {
        int x0, y0, x1, y1;
    };
    struct Rendered {
        std::vector<uint8_t> background;  // the still part, converted once
        std::vector<uint8_t> frame;       // the last frame asked for
        std::vector<Area> drawn;          // where that frame differs from the background
        int frame_number = -1;
    };

    Yc48Pixel background_pixel(int x, int y) const;
    void render_background(HostLayout layout, std::vector<uint8_t>& out) const;
    bool clip(HostLayout layout, Area& area) const;
    void fill(HostLayout layout, std::vector<uint8_t>& out, int x0, int y0, int x1, int y1,
              const Yc48Pixel& colour) const;
    void restore(HostLayout layout, Rendered& rendered, Area area) const;
    Area draw_number(HostLayout layout, std::vector<uint8_t>& out, int frame) const;
    Area draw_stamp(HostLayout layout, std::vector<uint8_t>& out, int frame) const;

    int width_;
    int height_;
    int frame_count_;
    int rate_;
    int scale_;
    Rendered rendered_[3];
};
