// The kernel checker's parts: the comparison of every SIMD kernel with its
// plain twin over a table of geometries, and the timing against memcpy.
#pragma once

#include <cstdint>
#include <cstdio>

// Counts what a check did; a level that checked nothing is a failure too.
struct CheckTally {
    int failures = 0;
    int compared = 0;  // kernel runs compared with the plain one
};

// Every converter family of the registry (kernel_registry.h), every entry the
// processor allows now, against the family's plain converter.
void check_converters(uint64_t seed, CheckTally& tally);
// Every build of the YUV4MPEG2 row kernels (y4m_rows.h, y4m_input_rows.h)
// the processor allows now, against the plain build.
void check_row_kernels(uint64_t seed, CheckTally& tally);
// Times each converter the processor allows at 1920x1080 against memcpy of
// the same source bytes, interleaved call by call, in thread CPU time; prints
// one line per converter with the median ratio, the lowest and the highest.
void bench_converters(int rounds, FILE* out);
