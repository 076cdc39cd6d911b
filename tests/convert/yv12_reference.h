// An independent model of the YUY2 to YV12 conversion, written straight from
// the plane table and the two filter tables, to check the scalar converters
// byte for byte (the SIMD ones are then checked against the scalar ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class Yv12Filter { PROGRESSIVE, FIELD };

// Applies the conversion to `slot`, whose byte 0 is the destination's first
// byte; every byte the conversion must not write keeps its value.
void reference_yv12(std::vector<uint8_t>& slot, size_t destination_index, const uint8_t* source,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                    Yv12Filter filter);
