// The header of a WAV file whose sizes are known before its first sample:
// written first, so the file can go into a pipe or a FIFO that an encoder
// reads while the samples are still being fetched. A file whose RIFF size
// would not fit 32 bits becomes RF64 (EBU Tech 3306): the same chunks with
// their 32-bit sizes set to 0xFFFFFFFF and the true sizes in a "ds64" chunk
// before "fmt ".
#pragma once

#include <cstdint>
#include <vector>

// 16-bit PCM as the editor hands it out.
struct PcmFormat {
    uint32_t sample_rate = 0;  // sample frames per second
    uint16_t channels = 0;     // 1 to 65535
};

// Bytes of one sample frame of `format`.
constexpr uint32_t pcm_block_bytes(const PcmFormat& format) {
    return 2u * format.channels;
}

// Whether a WAV file of `data_bytes` of samples must be RF64: its RIFF size
// (the header after the first 8 bytes and the data) passes 0xFFFFFFFF.
bool wav_needs_rf64(uint64_t data_bytes);

// The bytes that come before `data_bytes` of samples in the file: a plain
// WAV header (44 bytes), or an RF64 one (80 bytes) when wav_needs_rf64.
// `data_bytes` is a whole number of sample frames (even, so no pad byte).
std::vector<uint8_t> wav_header(const PcmFormat& format, uint64_t data_bytes);
