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

const Y4mRowKernels* sse41_y4m_rows() {
    return cpu_allows(CPU_SSSE3 | CPU_SSE41) ? &SSE41_Y4M_ROWS : nullptr;
}

const Y4mRowKernels* avx2_y4m_rows() {
    return cpu_allows(CPU_AVX2) ? &AVX2_Y4M_ROWS : nullptr;
}

const Y4mRowKernels& y4m_rows() {
    static const Y4mRowKernels& chosen = avx2_y4m_rows()    ? AVX2_Y4M_ROWS
                                         : sse41_y4m_rows() ? SSE41_Y4M_ROWS
                                                            : PLAIN_Y4M_ROWS;
    return chosen;
}
