// The SSSE3 and SSE4.1 build of the YUV4MPEG2 mapping kernels (byte shuffles
// and 32-bit packs and clamps, processors since 2008), compiled with -mssse3
// -msse4.1 at -O3; chosen by y4m_rows() when cpu_features() allows it.
#include "y4m_rows_body.h"

VESK_Y4M_ROW_KERNELS(sse41, SSE41_Y4M_ROWS)
