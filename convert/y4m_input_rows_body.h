// The bodies of the YUV4MPEG2 input kernels (y4m_input_rows.h), one source
// for every build: y4m_input_rows.cpp (plain, not vectorised: the reference
// and the yardstick of the others), y4m_input_rows_sse2.cpp (which a 32-bit
// build cannot assume) and y4m_input_rows_avx2.cpp each include it and
// compile it with their own instruction set, at -O3 with floating-point
// contraction off (see CMakeLists.txt): the loops are written for the
// vectoriser, and every build must round as the plain one does.
//
// Everything here has internal linkage and calls no out-of-line library
// function, so no copy built for one instruction set can stand in for
// another's at link time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "y4m_input_rows.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "YC48 is stored in the processor's order");

// n x 4096 / 219 and n x 4096 / 224 rounded to the nearest, as a multiply and
// a shift that vectorise: for every byte the product is exact enough, and no
// result lies half way (the divisors are odd after the powers of two cancel),
// so the rounding direction of halves never matters. Checked below for every
// byte against the division.
constexpr int32_t LUMA_FACTOR = 1225733;    // 4096 x 2^16 / 219, rounded
constexpr int32_t CHROMA_FACTOR = 1198373;  // 4096 x 2^16 / 224, rounded
constexpr int32_t HALF = 1 << 15;

constexpr int32_t luma_of(int32_t y) {
    return ((y - 16) * LUMA_FACTOR + HALF) >> 16;
}
constexpr int32_t chroma_of(int32_t c) {
    return ((c - 128) * CHROMA_FACTOR + HALF) >> 16;
}

constexpr int32_t divided_rounded(int32_t n, int32_t d) {
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}
constexpr bool factors_exact() {
    for (int32_t byte = 0; byte < 256; ++byte) {
        if (luma_of(byte) != divided_rounded((byte - 16) * 4096, 219)) return false;
        if (chroma_of(byte) != divided_rounded((byte - 128) * 4096, 224)) return false;
    }
    return true;
}
static_assert(factors_exact(), "the multiply-shift differs from the division for some byte");

// lround's rounding (halves away from zero) in a form that vectorises: the
// fraction v - trunc(v) is exact for |v| < 2^31.
inline __attribute__((always_inline)) int32_t rounded(double value) {
    const int32_t whole = static_cast<int32_t>(value);
    const double fraction = value - whole;
    return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
}

inline __attribute__((always_inline)) uint8_t clamped(int32_t value) {
    // std::clamp's comparisons, written out so that the bodies call no
    // library template: a template's one out-of-line copy may come from any
    // build.
    return static_cast<uint8_t>(value < 0 ? 0 : 255 < value ? 255 : value);
}

// yc48_to_rgb's arithmetic, operation for operation.
inline __attribute__((always_inline)) void rgb_pixel(int32_t luma, int32_t cb, int32_t cr,
                                                     uint8_t* out) {
    const double scale = 255.0 / 4096.0;
    const double y = luma * scale;
    const double b = cb * scale;
    const double r = cr * scale;
    out[0] = clamped(rounded(y + 1.772 * b));
    out[1] = clamped(rounded(y - 0.344136 * b - 0.714136 * r));
    out[2] = clamped(rounded(y + 1.402 * r));
}

// Byte by byte, little-endian, not through an int16 pointer: a row of YC48
// may start at any address.
inline __attribute__((always_inline)) void yc48_pixel(int32_t luma, int32_t cb, int32_t cr,
                                                      uint8_t* out) {
    out[0] = static_cast<uint8_t>(luma);
    out[1] = static_cast<uint8_t>(luma >> 8);
    out[2] = static_cast<uint8_t>(cb);
    out[3] = static_cast<uint8_t>(cb >> 8);
    out[4] = static_cast<uint8_t>(cr);
    out[5] = static_cast<uint8_t>(cr >> 8);
}

inline __attribute__((always_inline)) void yuy2_from_halved_body(const uint8_t* __restrict y,
                                                                 const uint8_t* __restrict u,
                                                                 const uint8_t* __restrict v,
                                                                 size_t width,
                                                                 uint8_t* __restrict out) {
    const size_t pairs = width / 2;
    for (size_t j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = u[j];
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = v[j];
    }
    if (width % 2 != 0) {
        out[4 * pairs] = y[width - 1];
        out[4 * pairs + 1] = u[pairs];
    }
}

inline __attribute__((always_inline)) void yuy2_from_full_body(const uint8_t* __restrict y,
                                                               const uint8_t* __restrict u,
                                                               const uint8_t* __restrict v,
                                                               size_t width,
                                                               uint8_t* __restrict out) {
    const size_t pairs = width / 2;
    for (size_t j = 0; j < pairs; ++j) {
        out[4 * j] = y[2 * j];
        out[4 * j + 1] = static_cast<uint8_t>((u[2 * j] + u[2 * j + 1] + 1) >> 1);
        out[4 * j + 2] = y[2 * j + 1];
        out[4 * j + 3] = static_cast<uint8_t>((v[2 * j] + v[2 * j + 1] + 1) >> 1);
    }
    if (width % 2 != 0) {
        out[4 * pairs] = y[width - 1];
        out[4 * pairs + 1] = u[width - 1];
    }
}

// Pixel by pixel, chroma index x / 2: the vectoriser duplicates the samples
// by a permutation (a loop over pairs it leaves scalar).
inline __attribute__((always_inline)) void yc48_from_halved_body(const uint8_t* __restrict y,
                                                                 const uint8_t* __restrict u,
                                                                 const uint8_t* __restrict v,
                                                                 size_t width,
                                                                 uint8_t* __restrict out) {
    for (size_t x = 0; x < width; ++x)
        yc48_pixel(luma_of(y[x]), chroma_of(u[x / 2]), chroma_of(v[x / 2]), out + 6 * x);
}

inline __attribute__((always_inline)) void yc48_from_full_body(const uint8_t* __restrict y,
                                                               const uint8_t* __restrict u,
                                                               const uint8_t* __restrict v,
                                                               size_t width,
                                                               uint8_t* __restrict out) {
    for (size_t x = 0; x < width; ++x)
        yc48_pixel(luma_of(y[x]), chroma_of(u[x]), chroma_of(v[x]), out + 6 * x);
}

inline __attribute__((always_inline)) void rgb_from_halved_body(const uint8_t* __restrict y,
                                                                const uint8_t* __restrict u,
                                                                const uint8_t* __restrict v,
                                                                size_t width,
                                                                uint8_t* __restrict out) {
    for (size_t x = 0; x < width; ++x)
        rgb_pixel(luma_of(y[x]), chroma_of(u[x / 2]), chroma_of(v[x / 2]), out + 3 * x);
}

inline __attribute__((always_inline)) void rgb_from_full_body(const uint8_t* __restrict y,
                                                              const uint8_t* __restrict u,
                                                              const uint8_t* __restrict v,
                                                              size_t width,
                                                              uint8_t* __restrict out) {
    for (size_t x = 0; x < width; ++x)
        rgb_pixel(luma_of(y[x]), chroma_of(u[x]), chroma_of(v[x]), out + 3 * x);
}

}  // namespace

// The kernels of one build, named with `SUFFIX`, gathered into the table
// `TABLE` (declared below, so it is seen from the other files); each build's
// file says it once.
#define VESK_INPUT_KERNEL(BODY, SUFFIX)                                                      \
    void BODY##_##SUFFIX(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t width, \
                         uint8_t* out) {                                                     \
        BODY##_body(y, u, v, width, out);                                                    \
    }
#define VESK_INPUT_KERNELS(SUFFIX, TABLE)                                        \
    namespace {                                                                  \
    VESK_INPUT_KERNEL(yuy2_from_halved, SUFFIX)                                  \
    VESK_INPUT_KERNEL(yuy2_from_full, SUFFIX)                                    \
    VESK_INPUT_KERNEL(yc48_from_halved, SUFFIX)                                  \
    VESK_INPUT_KERNEL(yc48_from_full, SUFFIX)                                    \
    VESK_INPUT_KERNEL(rgb_from_halved, SUFFIX)                                   \
    VESK_INPUT_KERNEL(rgb_from_full, SUFFIX)                                     \
    }                                                                            \
    const Y4mInputRows TABLE{yuy2_from_halved_##SUFFIX, yuy2_from_full_##SUFFIX, \
                             yc48_from_halved_##SUFFIX, yc48_from_full_##SUFFIX, \
                             rgb_from_halved_##SUFFIX,  rgb_from_full_##SUFFIX};

// The tables of the builds, each defined in the file of its instruction set.
extern const Y4mInputRows PLAIN_Y4M_INPUT_ROWS;
extern const Y4mInputRows SSE2_Y4M_INPUT_ROWS;
extern const Y4mInputRows AVX2_Y4M_INPUT_ROWS;
