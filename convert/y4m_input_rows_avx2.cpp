// The AVX2 build of the YUV4MPEG2 input kernels, compiled with -mavx2;
// chosen by y4m_input_rows() when cpu_features() allows it.
#include "y4m_input_rows_body.h"

VESK_INPUT_KERNELS(avx2, AVX2_Y4M_INPUT_ROWS)
