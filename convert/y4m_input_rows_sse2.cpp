// The SSE2 build of the YUV4MPEG2 input kernels (a 32-bit build cannot
// assume SSE2), compiled with -msse2; chosen by y4m_input_rows() when
// cpu_features() allows it.
#include "y4m_input_rows_body.h"

VESK_INPUT_KERNELS(sse2, SSE2_Y4M_INPUT_ROWS)
