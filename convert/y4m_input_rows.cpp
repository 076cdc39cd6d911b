// The plain build of the YUV4MPEG2 input kernels, kept scalar even where the
// compiler could assume SSE2 (x86-64; -fno-tree-vectorize, see
// CMakeLists.txt): it is the reference and the yardstick of the others. Also
// the choice among the builds (y4m_input_rows_sse2.cpp,
// y4m_input_rows_avx2.cpp), made through cpu_features() like every kernel
// family's.
#include "y4m_input_rows.h"

#include "cpu_features.h"
#include "y4m_input_rows_body.h"

VESK_INPUT_KERNELS(plain, PLAIN_Y4M_INPUT_ROWS)

const Y4mInputRows& plain_y4m_input_rows() {
    return PLAIN_Y4M_INPUT_ROWS;
}

namespace {

constexpr Y4mInputRowsEntry ENTRIES[] = {
    {"avx2", CPU_AVX2, &AVX2_Y4M_INPUT_ROWS},
    {"sse2", CPU_SSE2, &SSE2_Y4M_INPUT_ROWS},
};

const Y4mInputRows* if_allowed(const Y4mInputRowsEntry& entry) {
    return cpu_allows(entry.features) ? entry.kernels : nullptr;
}

}  // namespace

std::span<const Y4mInputRowsEntry> y4m_input_rows_entries() {
    return ENTRIES;
}

const Y4mInputRows* sse2_y4m_input_rows() {
    return if_allowed(ENTRIES[1]);
}

const Y4mInputRows* avx2_y4m_input_rows() {
    return if_allowed(ENTRIES[0]);
}

const Y4mInputRows& y4m_input_rows() {
    for (const Y4mInputRowsEntry& entry : ENTRIES) {
        if (cpu_allows(entry.features)) return *entry.kernels;
    }
    return PLAIN_Y4M_INPUT_ROWS;
}

int16_t yc48_luma_from_8bit(int y) {
    return static_cast<int16_t>(luma_of(y));
}

int16_t yc48_chroma_from_8bit(int c) {
    return static_cast<int16_t>(chroma_of(c));
}
