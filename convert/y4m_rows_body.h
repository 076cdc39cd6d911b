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

// Y 0..4096 to 4096..60160: x * 219 * 256 / 4096 + 4096, that is
// x * 219 / 16 + 4096, which keeps the products small; Cb and Cr
// -2048..2048 to 4096..61440: x * 14 + 32768. Arithmetic shifts round down,
// also for negative values; everything fits 32 bits for any int16.
inline __attribute__((always_inline)) void widen_yc48_body(const uint8_t* __restrict row,
                                                           size_t width, uint8_t* __restrict y,
                                                           uint8_t* __restrict cb,
                                                           uint8_t* __restrict cr) {
    const auto* in = reinterpret_cast<const Int16Alias*>(row);
    auto* y_out = reinterpret_cast<Uint16Alias*>(y);
    auto* cb_out = reinterpret_cast<Uint16Alias*>(cb);
    auto* cr_out = reinterpret_cast<Uint16Alias*>(cr);
    for (size_t x = 0; x < width; ++x) {
        const int32_t luma = ((int32_t{in[3 * x]} * 219) >> 4) + 4096;
        const int32_t blue = int32_t{in[3 * x + 1]} * 14 + 32768;
        const int32_t red = int32_t{in[3 * x + 2]} * 14 + 32768;
        y_out[x] = static_cast<uint16_t>(clamped_to(luma, 0, 65535));
        cb_out[x] = static_cast<uint16_t>(clamped_to(blue, 0, 65535));
        cr_out[x] = static_cast<uint16_t>(clamped_to(red, 0, 65535));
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
#define VESK_Y4M_ROW_KERNELS(SUFFIX, TABLE)                                                  \
    namespace {                                                                              \
    void split_yuy2_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,       \
                             uint8_t* v) {                                                   \
        split_yuy2_body(row, width, y, u, v);                                                \
    }                                                                                        \
    void widen_yc48_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,      \
                             uint8_t* cr) {                                                  \
        widen_yc48_body(row, width, y, cb, cr);                                              \
    }                                                                                        \
    void rgb_to_444_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,       \
                             uint8_t* v) {                                                   \
        rgb_to_444_body<BT601>(row, width, y, u, v);                                         \
    }                                                                                        \
    void rgb709_to_444_##SUFFIX(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u,    \
                                uint8_t* v) {                                                \
        rgb_to_444_body<BT709>(row, width, y, u, v);                                         \
    }                                                                                        \
    }                                                                                        \
    const Y4mRowKernels TABLE{split_yuy2_##SUFFIX, widen_yc48_##SUFFIX, rgb_to_444_##SUFFIX, \
                              rgb709_to_444_##SUFFIX};

// The tables of the builds, each defined in the file of its instruction set.
extern const Y4mRowKernels PLAIN_Y4M_ROWS;
extern const Y4mRowKernels SSE41_Y4M_ROWS;
extern const Y4mRowKernels AVX2_Y4M_ROWS;
