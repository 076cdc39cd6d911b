// The AVX2 build of the YUV4MPEG2 mapping kernels (x86-64 processors since
// 2013), compiled with -mavx2 at -O3; chosen by y4m_rows() when
// cpu_features() allows it.
#include "y4m_rows_body.h"

VESK_Y4M_ROW_KERNELS(avx2, AVX2_Y4M_ROWS)
