/*
 * Builds the little-endian bytes that precede the samples of a 16-bit PCM WAV file. wav_needs_rf64
 * decides between a plain RIFF header and an RF64 one. wav_header then writes, in order: the RIFF
 * or RF64 head, a ds64 chunk holding the 64-bit sizes when RF64 is chosen, the 16-byte fmt chunk,
 * and the head of the data chunk. In the RF64 form every 32-bit size field is written as
 * 0xFFFFFFFF.
 */
#include "wav_writer.h"

namespace {

// 36 bytes counted in the RIFF size before the data of a plain file; the 8-byte RIFF head on top
// of them makes the 44-byte header.
constexpr uint64_t PLAIN_HEADER_AFTER_RIFF = 4 + 8 + 16 + 8;  // "WAVE", fmt chunk, data chunk head
constexpr uint32_t DS64_BYTES = 28;  // RIFF size, data size, sample count, table length
constexpr uint32_t SIZE_IN_DS64 = 0xFFFF'FFFFu;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct HeaderBytes {
    std::vector<uint8_t> bytes;
    void text(const char (&four)[5]) { bytes.insert(bytes.end(), four, four + 4); }
    void u16(uint16_t value) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void u32(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void u64(uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
};

}  // namespace

bool wav_needs_rf64(uint64_t data_bytes) {
    // The cutoff is 4294967295 - 36 = 4294967259 data bytes: at 4294967260 bytes the RIFF size
    // would be 4294967296, which no longer fits 32 bits.
    return data_bytes > 0xFFFF'FFFFu - PLAIN_HEADER_AFTER_RIFF;
}

std::vector<uint8_t> wav_header(const PcmFormat& format, uint64_t data_bytes) {
    const bool rf64 = wav_needs_rf64(data_bytes);
    const uint32_t block = pcm_block_bytes(format);
    HeaderBytes out;
    out.text(rf64 ? "RF64" : "RIFF");
    // RF64 adds the ds64 chunk's 8-byte head and 28-byte body; for 5,000,000,000 data bytes
    // riff_bytes is 36 + 36 + 5,000,000,000.
    const uint64_t riff_bytes = PLAIN_HEADER_AFTER_RIFF + (rf64 ? 8 + DS64_BYTES : 0) + data_bytes;
    out.u32(rf64 ? SIZE_IN_DS64 : static_cast<uint32_t>(riff_bytes));
    out.text("WAVE");
    if (rf64) {
        out.text("ds64");
        out.u32(DS64_BYTES);
        out.u64(riff_bytes);
        out.u64(data_bytes);
        // The sample count is in frames, data_bytes divided by the block size; a zero-channel
        // format gives block 0, so 0 is written instead of dividing by zero.
        out.u64(block != 0 ? data_bytes / block : 0);
        out.u32(0);  // no table of other chunks' sizes
    }
    out.text("fmt ");
    out.u32(16);
    out.u16(WAVE_FORMAT_PCM);
    out.u16(format.channels);
    out.u32(format.sample_rate);
    // Byte rate, computed in 32 bits: 48000 Hz stereo gives 48000 × 4 = 192000.
    out.u32(format.sample_rate * block);
    out.u16(static_cast<uint16_t>(block));
    out.u16(16);
    out.text("data");
    out.u32(rf64 ? SIZE_IN_DS64 : static_cast<uint32_t>(data_bytes));
    return std::move(out.bytes);
}
