// The per-row work of the YUV4MPEG2 mappings that compute: one pass over a
// row of the delivered frame, writing each plane's row. Each kernel exists
// three times, the plain build and builds for SSE4.1 and AVX2 of the same
// source (y4m_rows_body.h), one file each, where the compiler vectorises the
// three-way interleaved loads; the table below picks one each time it is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct Y4mRowKernels {
    // YUY2 pairs Y0 U Y1 V into the Y, U and V rows; `width` is even.
    void (*split_yuy2)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u, uint8_t* v);
    // YC48 (int16 Y, Cb, Cr) into 16-bit little-endian Y, Cb, Cr rows of
    // limited-range codes: a value made from a source of up to 12 bits as
    // that source's code with zero low bits, any other as its nearest code
    // (y4m_rows_body.h says why).
    void (*widen_yc48)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
    // YC48 into the nearest limited-range codes of 10, 12 or 16 bits, each in
    // a 16-bit little-endian sample.
    void (*yc48_to_10bit)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*yc48_to_12bit)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*yc48_to_16bit)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
    // The same four into 4:2:2: every pixel's Y, and the Cb and Cr of the
    // even pixels alone ((width + 1) / 2 samples a row), for a frame whose
    // odd pixels repeat their left neighbour's chroma.
    void (*widen_yc48_422)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*yc48_to_10bit_422)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,
                              uint8_t* cr);
    void (*yc48_to_12bit_422)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,
                              uint8_t* cr);
    void (*yc48_to_16bit_422)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* cb,
                              uint8_t* cr);
    // BGR bytes into limited-range Y, Cb, Cr rows by the BT.601 matrix.
    void (*rgb_to_444)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u, uint8_t* v);
    // The same by the BT.709 matrix.
    void (*rgb709_to_444)(const uint8_t* row, size_t width, uint8_t* y, uint8_t* u, uint8_t* v);
};

// One build of the kernels and the instruction sets it needs (CPU_* bits):
// an entry of the family's table, in the registry's shape (kernel_registry.h).
// Every build accepts any width.
struct Y4mRowsEntry {
    const char* name;
    uint32_t features;
    const Y4mRowKernels* kernels;
};
// The SIMD builds, best first; the plain build is not among them.
std::span<const Y4mRowsEntry> y4m_rows_entries();

// The plain kernels: the reference the others are tested against.
const Y4mRowKernels& plain_y4m_rows();
// The SSE4.1 (with SSSE3) and AVX2 builds; null where the processor lacks
// what they need.
const Y4mRowKernels* sse41_y4m_rows();
const Y4mRowKernels* avx2_y4m_rows();
// The kernels cpu_features() allows now: the first entry it allows, else
// plain. Asked afresh at each call, so a writer chooses per clip.
const Y4mRowKernels& y4m_rows();
