/*
 * Computes YV12 bytes from a YUY2 frame independently of the converters. Luma is the even source
 * bytes, and each chroma byte is a rounded weighted sum of four source rows picked by
 * progressive_rows or field_rows. The planes go Y, then V, then U into the caller's vector through
 * at(), so a write past its end throws.
 */
#include "yv12_reference.h"

namespace {

struct Rows {
    int32_t r[4];
};

// Weights 7, 7, 1, 1.
Rows progressive_rows(int32_t i, int32_t h) {
    // The top and bottom rows clamp inward: for a height of 4, chroma row 0 reads rows 0, 1, 0, 2.
    const int32_t p = i == 0 ? 0 : 2 * i - 1;
    const int32_t n = i == h - 1 ? 2 * i + 1 : 2 * i + 2;
    return {{2 * i, 2 * i + 1, p, n}};
}

// Weights 15, 11, 5, 1, by the field table; for a height of 2 more than a
// multiple of 4 the last (even) chroma row takes row height - 2 for b and f.
Rows field_rows(int32_t i, int32_t h, int32_t height) {
    if (i % 2 == 0) {
        if (i == h - 1 && height % 4 == 2) {
            // Here height - 2 is 2i itself, so a height of 6 gives chroma row 2 the rows 4, 4, 2,
            // 4.
            return {{2 * i, height - 2, i == 0 ? 2 * i : 2 * i - 2, height - 2}};
        }
        return {{2 * i, 2 * i + 2, i == 0 ? 2 * i : 2 * i - 2, i >= h - 2 ? 2 * i + 2 : 2 * i + 4}};
    }
    return {
        {2 * i + 1, 2 * i - 1, i >= h - 2 ? 2 * i + 1 : 2 * i + 3, i == 1 ? 2 * i - 1 : 2 * i - 3}};
}

}  // namespace

void reference_yv12(std::vector<uint8_t>& slot, size_t destination_index, const uint8_t* source,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                    Yv12Filter filter) {
    const uint32_t luma_bytes = static_cast<uint32_t>(height) * static_cast<uint32_t>(pitch);
    const size_t y_start = destination_index;
    const size_t v_start = y_start + luma_bytes;
    const size_t u_start = v_start + luma_bytes / 4;
    const size_t chroma_pitch = static_cast<size_t>(pitch / 2);
    auto byte_of = [&](int32_t row, int32_t index) {
        // src_stride counts two-byte pixels, so one source row spans 2 * src_stride bytes.
        return source[static_cast<size_t>(row) * 2 * src_stride + index];
    };

    for (int32_t r = 0; r < height; ++r)
        for (int32_t x = 0; x < width; ++x)
            slot.at(y_start + static_cast<size_t>(r) * pitch + x) = byte_of(r, 2 * x);

    const int32_t h = height / 2;
    for (int32_t i = 0; i < h; ++i) {
        const Rows rows =
            filter == Yv12Filter::PROGRESSIVE ? progressive_rows(i, h) : field_rows(i, h, height);
        const int weights[2][4] = {{7, 7, 1, 1}, {15, 11, 5, 1}};
        const int* w = weights[filter == Yv12Filter::PROGRESSIVE ? 0 : 1];
        const int shift = filter == Yv12Filter::PROGRESSIVE ? 4 : 5;
        for (int32_t j = 0; j < width / 2; ++j) {
            for (int component : {1, 3}) {
                // Starting at half the divisor makes the shift round to nearest; each weight set
                // sums to 1 << shift.
                int sum = 1 << (shift - 1);
                for (int k = 0; k < 4; ++k) sum += w[k] * byte_of(rows.r[k], 4 * j + component);
                const size_t plane = component == 1 ? u_start : v_start;
                slot.at(plane + i * chroma_pitch + j) = static_cast<uint8_t>(sum >> shift);
            }
        }
    }
}
