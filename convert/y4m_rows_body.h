// The bodies of the YUV4MPEG2 mapping kernels (y4m_rows.h), one source for
// every build: y4m_rows.cpp, y4m_rows_sse41.cpp and y4m_rows_avx2.cpp each
// include it and compile it with their own instruction set, at -O3 (see
// CMakeLists.txt), where the compiler vectorises these loops. With SSE2 alone
// it cannot undo the three-way interleave of YC48 and BGR cheaply, nor clamp
// 32-bit values: it leaves those loops scalar, four to eight times slower.
//
// Everything here has internal linkage and calls no out-of-line library
// function, so no copy built for one instruction set can stand in for
// another's at link time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "y4m_rows.h"

namespace {

// The frame buffers are bytes; these types read and write them as 16-bit
// values without breaking the aliasing rules.
using Int16Alias = int16_t __attribute__((may_alias));
using Uint16Alias = uint16_t __attribute__((may_alias));
static_assert(std::endian::native == std::endian::little,
              "YC48 is read and 16-bit YUV4MPEG2 written in the processor's byte order");

// std::clamp's comparisons, kept here so that the bodies call no library
// template: a template's one out-of-line copy may come from any build.
inline __attribute__((always_inline)) int32_t clamped_to(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : high < value ? high : value;
}

inline __attribute__((always_inline)) void split_yuy2_body(const uint8_t* __restrict row,
                                                           size_t width, uint8_t* __restrict y,
                                                           uint8_t* __restrict u,
                                                           uint8_t* __restrict v) {
    for (size_t j = 0; j < width / 2; ++j) {
        y[2 * j] = row[4 * j];
        u[j] = row[4 * j + 1];
        y[2 * j + 1] = row[4 * j + 2];
        v[j] = row[4 * j + 3];
    }
}

// YC48 and the limited-range codes of d bits: Y 0..4096 spans 219 x 2^(d-8)
// codes from 16 x 2^(d-8), Cb and Cr -2048..2048 span 224 x 2^(d-8) around
// 128 x 2^(d-8). So a 12-bit luma code is Y x 219 / 256 (plus 256) and a
// 16-bit one Y x 219 / 16 (plus 4096); a 12-bit chroma code C x 7 / 8 (plus
// 2048) and a 16-bit one C x 14 (plus 32768), exactly. Products fit 32 bits
// for any int16; arithmetic shifts round down, also for negative values.
//
// The 16-bit codes of widen_yc48 keep a source's own codes. The editor makes
// YC48 from a source of 8, 10 or 12 bits by rounding each code to the nearest
// YC48 value, and from a code c of 8 or 10 bits the same value as from the
// 12-bit code c x 16 or c x 4: those YC48 values are the ones within half a
// YC48 step of a 12-bit code, and the code is recovered exactly. Such a value
// is written as that 12-bit code x 16, the code with zero low bits, so an
// encoder's reduction to the source's depth gives it back whether it drops the
// low bits (x265), rounds them (x264) or adds an ordered dither below one code
// before it drops them (ffmpeg's swscale for limited range). Any other value
// (from a deeper source, or the editor's own work) is written as its nearest
// 16-bit code, which lies more than six codes from every 12-bit code x 16:
// every YC48 value in range still has a code of its own, in YC48's order.
inline __attribute__((always_inline)) int32_t luma_source_code(int32_t value) {
    const int32_t scaled = value * 219;  // the 12-bit code relative to 256, x 256
    const int32_t code12 = (scaled + 128) >> 8;
    const int32_t rest = scaled - code12 * 256;  // -128..127
    // Y = round(c x 256 / 219) exactly when |219 Y - 256 c| <= 109 (never half way).
    const bool from_code12 = rest <= 109 && rest >= -109;
    const int32_t code = from_code12 ? (code12 + 256) * 16 : ((scaled + 8) >> 4) + 4096;
    return clamped_to(code, 0, 65535);
}

inline __attribute__((always_inline)) int32_t chroma_source_code(int32_t value) {
    const int32_t scaled = value * 7;  // the 12-bit code relative to 2048, x 8
    const int32_t code12 = (scaled + 4) >> 3;
    // C = round(c x 8 / 7) exactly when |7 C - 8 c| <= 3; the rest is -4..3.
    const bool from_code12 = scaled - code12 * 8 != -4;
    const int32_t code = from_code12 ? (code12 + 2048) * 16 : value * 14 + 32768;
    return clamped_to(code, 0, 65535);
}

// With HALVED the chroma rows take the even pixels' samples alone (4:2:2, the
// odd pixels' chroma is left out): (width + 1) / 2 samples a row.
template <bool HALVED>
inline __attribute__((always_inline)) void widen_yc48_body(const uint8_t* __restrict row,
                                                           size_t width, uint8_t* __restrict y,
                                                           uint8_t* __restrict cb,
                                                           uint8_t* __restrict cr) {
    const auto* in = reinterpret_cast<const Int16Alias*>(row);
    auto* y_out = reinterpret_cast<Uint16Alias*>(y);
    auto* cb_out = reinterpret_cast<Uint16Alias*>(cb);
    auto* cr_out = reinterpret_cast<Uint16Alias*>(cr);
    if constexpr (HALVED) {
        for (size_t x = 0; x < width; ++x)
            y_out[x] = static_cast<uint16_t>(luma_source_code(in[3 * x]));
        for (size_t x = 0; x < width; x += 2) {
            cb_out[x / 2] = static_cast<uint16_t>(chroma_source_code(in[3 * x + 1]));
            cr_out[x / 2] = static_cast<uint16_t>(chroma_source_code(in[3 * x + 2]));
        }
    } else {
        for (size_t x = 0; x < width; ++x) {
            y_out[x] = static_cast<uint16_t>(luma_source_code(in[3 * x]));
            cb_out[x] = static_cast<uint16_t>(chroma_source_code(in[3 * x + 1]));
            cr_out[x] = static_cast<uint16_t>(chroma_source_code(in[3 * x + 2]));
        }
    }
}

// The nearest code of DEPTH bits (10, 12 or 16; halves upward), clamped to
// the depth, in a 16-bit little-endian sample. HALVED as for widen_yc48_body.
template <int DEPTH, bool HALVED>
inline __attribute__((always_inline)) void yc48_rounded_body(const uint8_t* __restrict row,
                                                             size_t width, uint8_t* __restrict y,
                                                             uint8_t* __restrict cb,
                                                             uint8_t* __restrict cr) {
    static_assert(DEPTH >= 9 && DEPTH <= 16);
    constexpr int LUMA_SHIFT = 20 - DEPTH, CHROMA_SHIFT = 16 - DEPTH;
    constexpr int32_t LUMA_HALF = 1 << (LUMA_SHIFT - 1);
    constexpr int32_t CHROMA_HALF = CHROMA_SHIFT > 0 ? 1 << (CHROMA_SHIFT - 1) : 0;
    constexpr int32_t LUMA_BLACK = 16 << (DEPTH - 8), CHROMA_ZERO = 128 << (DEPTH - 8);
    constexpr int32_t TOP = (1 << DEPTH) - 1;
    const auto* in = reinterpret_cast<const Int16Alias*>(row);
    auto* y_out = reinterpret_cast<Uint16Alias*>(y);
    auto* cb_out = reinterpret_cast<Uint16Alias*>(cb);
    auto* cr_out = reinterpret_cast<Uint16Alias*>(cr);
    const auto luma = [](int32_t value) {
        return static_cast<uint16_t>(
            clamped_to(((value * 219 + LUMA_HALF) >> LUMA_SHIFT) + LUMA_BLACK, 0, TOP));
    };
    const auto chroma = [](int32_t value) {
        return static_cast<uint16_t>(
            clamped_to(((value * 14 + CHROMA_HALF) >> CHROMA_SHIFT) + CHROMA_ZERO, 0, TOP));
    };
    if constexpr (HALVED) {
        for (size_t x = 0; x < width; ++x) y_out[x] = luma(in[3 * x]);
        for (size_t x = 0; x < width; x += 2) {
            cb_out[x / 2] = chroma(in[3 * x + 1]);
            cr_out[x / 2] = chroma(in[3 * x + 2]);
        }
    } else {
        for (size_t x = 0; x < width; ++x) {
            y_out[x] = luma(in[3 * x]);
            cb_out[x] = chroma(in[3 * x + 1]);
            cr_out[x] = chroma(in[3 * x + 2]);
        }
    }
}

// The coefficients of one matrix in the usual 8-bit integer form: each
// scaled by 256 and by 219 / 255 for Y or 224 / 255 for Cb and Cr, rounded so
// that each chroma row sums to zero (grey stays at 128) and Y's to 220 (white
// reaches 235). So a value may be one off the exact formula, as in every
// 8-bit converter that uses this form.
struct RgbMatrix8 {
    int16_t yr, yg, yb;
    int16_t ur, ug, ub;
    int16_t vr, vg, vb;
};

constexpr RgbMatrix8 BT601{66, 129, 25, -38, -74, 112, 112, -94, -18};
constexpr RgbMatrix8 BT709{47, 157, 16, -26, -86, 112, 112, -102, -10};
static_assert(BT601.ur + BT601.ug + BT601.ub == 0 && BT601.vr + BT601.vg + BT601.vb == 0);
static_assert(BT709.ur + BT709.ug + BT709.ub == 0 && BT709.vr + BT709.vg + BT709.vb == 0);
static_assert(BT601.yr + BT601.yg + BT601.yb == 220 && BT709.yr + BT709.yg + BT709.yb == 220);

// One limited-range matrix in that form. For bytes in, Y stays within
// 16..235 and Cb, Cr within 16..240, so nothing needs a clamp, and every sum
// fits 16 bits (Y's unsigned, Cb's and Cr's signed): the vectoriser then
// works on sixteen pixels at a time. The matrix is a template argument so
// that its coefficients are constants in each build.
template <const RgbMatrix8& M>
inline __attribute__((always_inline)) void rgb_to_444_body(const uint8_t* __restrict row,
                                                           size_t width, uint8_t* __restrict y,
                                                           uint8_t* __restrict u,
                                                           uint8_t* __restrict v) {
    for (size_t x = 0; x < width; ++x) {
        const uint16_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        const uint16_t luma = static_cast<uint16_t>(M.yr * r + M.yg * g + M.yb * b + 128);
        const int16_t blue = static_cast<int16_t>(M.ur * r + M.ug * g + M.ub * b + 128);
        const int16_t red = static_cast<int16_t>(M.vr * r + M.vg * g + M.vb * b + 128);
        y[x] = static_cast<uint8_t>((luma >> 8) + 16);
        u[x] = static_cast<uint8_t>((blue >> 8) + 128);
        v[x] = static_cast<uint8_t>((red >> 8) + 128);
    }
}

}  // namespace

// The kernels of one build, named with `SUFFIX`, gathered into the table
// `TABLE` (declared below, so it is seen from the other files); each
// build's file says it once.
#define VESK_Y4M_ROW_KERNELS(SUFFIX, TABLE)                                                    \
    namespace {                                                                                \
    void split_yuy2_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,         \
                             uint8_t* v) {                                                     \
        split_yuy2_body(row, width, y, u, v);                                                  \
    }                                                                                          \
    void widen_yc48_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,        \
                             uint8_t* cr) {                                                    \
        widen_yc48_body<false>(row, width, y, cb, cr);                                         \
    }                                                                                          \
    void yc48_to_10bit_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,     \
                                uint8_t* cr) {                                                 \
        yc48_rounded_body<10, false>(row, width, y, cb, cr);                                   \
    }                                                                                          \
    void yc48_to_12bit_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,     \
                                uint8_t* cr) {                                                 \
        yc48_rounded_body<12, false>(row, width, y, cb, cr);                                   \
    }                                                                                          \
    void yc48_to_16bit_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,     \
                                uint8_t* cr) {                                                 \
        yc48_rounded_body<16, false>(row, width, y, cb, cr);                                   \
    }                                                                                          \
    void widen_yc48_422_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,    \
                                 uint8_t* cr) {                                                \
        widen_yc48_body<true>(row, width, y, cb, cr);                                          \
    }                                                                                          \
    void yc48_to_10bit_422_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, \
                                    uint8_t* cr) {                                             \
        yc48_rounded_body<10, true>(row, width, y, cb, cr);                                    \
    }                                                                                          \
    void yc48_to_12bit_422_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, \
                                    uint8_t* cr) {                                             \
        yc48_rounded_body<12, true>(row, width, y, cb, cr);                                    \
    }                                                                                          \
    void yc48_to_16bit_422_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, \
                                    uint8_t* cr) {                                             \
        yc48_rounded_body<16, true>(row, width, y, cb, cr);                                    \
    }                                                                                          \
    void rgb_to_444_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,         \
                             uint8_t* v) {                                                     \
        rgb_to_444_body<BT601>(row, width, y, u, v);                                           \
    }                                                                                          \
    void rgb709_to_444_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,      \
                                uint8_t* v) {                                                  \
        rgb_to_444_body<BT709>(row, width, y, u, v);                                           \
    }                                                                                          \
    }                                                                                          \
    const Y4mRowKernels TABLE{                                                                 \
        split_yuy2_##SUFFIX,        widen_yc48_##SUFFIX,        yc48_to_10bit_##SUFFIX,        \
        yc48_to_12bit_##SUFFIX,     yc48_to_16bit_##SUFFIX,     widen_yc48_422_##SUFFIX,       \
        yc48_to_10bit_422_##SUFFIX, yc48_to_12bit_422_##SUFFIX, yc48_to_16bit_422_##SUFFIX,    \
        rgb_to_444_##SUFFIX,        rgb709_to_444_##SUFFIX};

// The tables of the builds, each defined in the file of its instruction set.
extern const Y4mRowKernels PLAIN_Y4M_ROWS;
extern const Y4mRowKernels SSE41_Y4M_ROWS;
extern const Y4mRowKernels AVX2_Y4M_ROWS;
