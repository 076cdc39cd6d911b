// The plain build of the YUV4MPEG2 mapping kernels, at -O3 with the
// instruction set every build of the tool assumes, and the choice among the
// builds (y4m_rows_sse41.cpp, y4m_rows_avx2.cpp), made through cpu_features()
// like every kernel family's.
#include "y4m_rows.h"

#include "cpu_features.h"
#include "y4m_rows_body.h"

VESK_Y4M_ROW_KERNELS(plain, PLAIN_Y4M_ROWS)

const Y4mRowKernels& plain_y4m_rows() {
    return PLAIN_Y4M_ROWS;
}

namespace {

constexpr Y4mRowsEntry ENTRIES[] = {
    {"avx2", CPU_AVX2, &AVX2_Y4M_ROWS},
    {"sse41", CPU_SSSE3 | CPU_SSE41, &SSE41_Y4M_ROWS},
};

const Y4mRowKernels* if_allowed(const Y4mRowsEntry& entry) {
    return cpu_allows(entry.features) ? entry.kernels : nullptr;
}

}  // namespace

std::span<const Y4mRowsEntry> y4m_rows_entries() {
    return ENTRIES;
}

const Y4mRowKernels* sse41_y4m_rows() {
    return if_allowed(ENTRIES[1]);
}

const Y4mRowKernels* avx2_y4m_rows() {
    return if_allowed(ENTRIES[0]);
}

const Y4mRowKernels& y4m_rows() {
    for (const Y4mRowsEntry& entry : ENTRIES) {
        if (cpu_allows(entry.features)) return *entry.kernels;
    }
    return PLAIN_Y4M_ROWS;
}
