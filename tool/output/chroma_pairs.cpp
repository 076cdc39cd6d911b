#include "chroma_pairs.h"

#include <cstring>

std::string first_unpaired_chroma(const uint8_t* frame, const ClipInfo& info) {
    const size_t width = static_cast<size_t>(info.width);
    for (int32_t row = 0; row < info.height; ++row) {
        const uint8_t* pixels = frame + static_cast<size_t>(row) * static_cast<size_t>(info.pitch);
        for (size_t x = 1; x < width; x += 2) {
            // Cb and Cr, the second and third int16 of each six-byte pixel.
            if (std::memcmp(pixels + x * 6 + 2, pixels + (x - 1) * 6 + 2, 4) != 0)
                return "pixel " + std::to_string(x) + " of row " + std::to_string(row);
        }
    }
    return {};
}
