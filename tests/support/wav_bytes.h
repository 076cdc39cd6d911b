// WAV files built byte by byte in a test, honest or hostile: each piece is a
// function, so a test says what it puts where and can make any field lie.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

inline std::string le16(uint32_t value) {
    return {char(value & 0xFF), char(value >> 8 & 0xFF)};
}
inline std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}
inline std::string le64(uint64_t value) {
    return le32(uint32_t(value)) + le32(uint32_t(value >> 32));
}

// A chunk as it should be: its size, its body and the pad byte of an odd one.
inline std::string wav_chunk(const std::string& id, const std::string& body) {
    return id + le32(uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
// A chunk whose size field says `claimed`, whatever follows.
inline std::string wav_chunk_claiming(const std::string& id, uint32_t claimed,
                                      const std::string& body) {
    return id + le32(claimed) + body;
}

// The 16 bytes of a plain fmt chunk's body; `block` and `bits` as given.
inline std::string wav_format(uint16_t code, uint32_t channels, uint32_t rate, uint32_t block,
                              uint32_t bits) {
    return le16(code) + le16(channels) + le32(rate) + le32(rate * block) + le16(block) + le16(bits);
}
inline std::string pcm16_format(uint32_t channels, uint32_t rate) {
    return wav_format(1, channels, rate, channels * 2, 16);
}
// The 40 bytes of a WAVE_FORMAT_EXTENSIBLE body with sub-format `code` as a
// standard GUID (or another GUID when `standard` is false).
inline std::string extensible_format(uint16_t code, uint32_t channels, uint32_t rate, uint32_t bits,
                                     uint32_t valid_bits, bool standard = true) {
    const std::string tail = standard ? std::string(
                                            "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA"
                                            "\x00\x38\x9B\x71",
                                            14)
                                      : std::string(14, '\x55');
    return wav_format(0xFFFE, channels, rate, channels * bits / 8, bits) + le16(22) +
           le16(valid_bits) + le32(3) + le16(code) + tail;
}

// RIFF WAVE around `chunks`, its size field honest.
inline std::string riff_wave(const std::string& chunks) {
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

// A plain 16-bit PCM file of `samples`' bytes.
inline std::string pcm16_wav(uint32_t channels, uint32_t rate, const std::string& samples) {
    return riff_wave(wav_chunk("fmt ", pcm16_format(channels, rate)) + wav_chunk("data", samples));
}

}  // namespace test_support
