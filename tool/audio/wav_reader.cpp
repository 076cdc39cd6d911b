/*
 * Parses the header of a RIFF, RF64 or BW64 WAVE file, then reads its 16-bit PCM sample frames
 * when they are asked for. open_wav_file checks that the path is a regular file, opens it,
 * measures its size and hands the stream to read_wav_layout. That function walks the chunk headers
 * from the end of the RIFF header to the data chunk, checks fmt through take_format and takes the
 * 64-bit data size from ds64. The resulting WavLayout gives WavReader::read the data offset and
 * the frame size it seeks by, and each read seeks anew, so reads may come in any order. Fields are
 * put together byte by byte as little-endian, whatever the host.
 */
#include "wav_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace {

// The "RIFF" (or "RF64") id, a 32-bit size and the "WAVE" form type.
constexpr int RIFF_HEADER_BYTES = 12;
// A four-character id followed by a 32-bit little-endian body size.
constexpr int CHUNK_HEADER_BYTES = 8;
constexpr int PLAIN_FORMAT_BYTES = 16;       // the fmt fields every coding has
// The 16 plain bytes plus cbSize at offset 16, valid bits at 18, the channel mask at 20 and the
// 16-byte sub-format GUID at 24.
constexpr int EXTENSIBLE_FORMAT_BYTES = 40;  // with cbSize, valid bits, mask and sub-format
// Three 64-bit fields and one 32-bit field; the data size is the second, at offset 8.
constexpr int DS64_BYTES = 28;               // RIFF size, data size, sample count, table length
// In an RF64 file, a data chunk whose 32-bit size holds this value has its real size in ds64.
constexpr uint32_t RF64_SIZE_IN_DS64 = 0xFFFFFFFF;

constexpr uint16_t FORMAT_PCM = 0x0001;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE is a classic format code in
// its first two bytes followed by these fourteen.
constexpr uint8_t SUBFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Built from single bytes, so the result is the same on any host byte order.
uint16_t u16_at(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t u32_at(const uint8_t* bytes) {
    return static_cast<uint32_t>(u16_at(bytes)) | static_cast<uint32_t>(u16_at(bytes + 2)) << 16;
}

uint64_t u64_at(const uint8_t* bytes) {
    return static_cast<uint64_t>(u32_at(bytes)) | static_cast<uint64_t>(u32_at(bytes + 4)) << 32;
}

// Exactly `count` bytes at `offset`; false when the file holds fewer.
bool read_at(std::istream& in, int64_t offset, void* out, int64_t count) {
    // clear() drops the eof or fail state left by an earlier short read; without it the seek and
    // the read below would fail at once.
    in.clear();
    in.seekg(offset);
    if (!in) return false;
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    // A read cut short by the file's end leaves gcount below count.
    return in.gcount() == count;
}

// A chunk's four-character id as it can be shown in a message.
std::string chunk_name(const uint8_t* id) {
    std::string name = "'";
    // Bytes outside printable ASCII become '?', so a message stays one line of visible characters.
    for (int i = 0; i < 4; ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
    return name + "'";
}

// Names are used only in the refusal message.
std::string coding_name(uint16_t code) {
    switch (code) {
        case 0x0002:
            return "Microsoft ADPCM audio";
        case 0x0003:
            return "IEEE float audio";
        case 0x0006:
            return "A-law audio";
        case 0x0007:
            return "mu-law audio";
        case 0x0011:
            return "IMA ADPCM audio";
        case 0x0050:
            return "MPEG audio";
        case 0x0055:
            return "MPEG layer 3 audio";
        case 0x2000:
            return "AC-3 audio";
        default:
            return "audio of an unknown coding";
    }
}

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Checks the fmt chunk's first bytes (`size` of them, at most 40, read into
// `bytes`) and fills the layout's channels and rate.
bool take_format(const uint8_t* bytes, uint32_t size, WavLayout& layout, std::string& error) {
    if (size < PLAIN_FORMAT_BYTES) {
        error = "its fmt chunk has " + std::to_string(size) + " bytes, fewer than the " +
                std::to_string(PLAIN_FORMAT_BYTES) + " of any WAV format";
        return false;
    }
    // Plain fields: the code at 0, channels at 2, the rate at 4, the block alignment at 12 and the
    // bits per sample at 14.
    uint16_t code = u16_at(bytes);
    const unsigned channels = u16_at(bytes + 2);
    const uint32_t rate = u32_at(bytes + 4);
    const unsigned block = u16_at(bytes + 12);
    const unsigned bits = u16_at(bytes + 14);
    std::string described = "format code " + hex16(code);
    if (code == FORMAT_EXTENSIBLE) {
        if (size < EXTENSIBLE_FORMAT_BYTES) {
            error = "its WAVE_FORMAT_EXTENSIBLE fmt chunk has " + std::to_string(size) +
                    " bytes, fewer than " + std::to_string(EXTENSIBLE_FORMAT_BYTES);
            return false;
        }
        // The GUID's last fourteen bytes sit at 26 to 39; its first two bytes, at 24, carry the
        // classic code read next.
        if (std::memcmp(bytes + 26, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0) {
            error =
                "it holds WAVE_FORMAT_EXTENSIBLE with a sub-format that is no standard "
                "format code; only 16-bit PCM is supported";
            return false;
        }
        code = u16_at(bytes + 24);
        described = "WAVE_FORMAT_EXTENSIBLE, sub-format " + hex16(code);
        const unsigned valid_bits = u16_at(bytes + 18);
        // Valid bits are checked only for PCM; any other sub-format is refused below with its own
        // name.
        if (code == FORMAT_PCM && valid_bits > bits) {
            error = "it claims " + std::to_string(valid_bits) + " valid bits in " +
                    std::to_string(bits) + "-bit samples";
            return false;
        }
    }
    if (code != FORMAT_PCM) {
        error =
            "it holds " + coding_name(code) + " (" + described + "); only 16-bit PCM is supported";
        return false;
    }
    if (bits != 16) {
        error = "it holds " + std::to_string(bits) + "-bit PCM; only 16-bit PCM is supported";
        return false;
    }
    if (channels < 1 || channels > MAX_AUDIO_CHANNELS) {
        error = "it has " + std::to_string(channels) + " channels; 1 to " +
                std::to_string(MAX_AUDIO_CHANNELS) + " are supported";
        return false;
    }
    if (rate < MIN_AUDIO_RATE || rate > MAX_AUDIO_RATE) {
        error = "its sample rate is " + std::to_string(rate) + " Hz; " +
                std::to_string(MIN_AUDIO_RATE) + " to " + std::to_string(MAX_AUDIO_RATE) +
                " Hz are supported";
        return false;
    }
    // Example: 2 channels need a block of 4 bytes, and any other value is refused.
    if (block != unsigned(audio_frame_bytes(int(channels)))) {
        error = "its block size is " + std::to_string(block) + " bytes, not the " +
                std::to_string(audio_frame_bytes(int(channels))) + " of " +
                std::to_string(channels) + " channels of 16 bits";
        return false;
    }
    layout.channels = int(channels);
    layout.rate = int(rate);
    return true;
}

}  // namespace

bool read_wav_layout(std::istream& in, int64_t file_size, WavLayout& layout, std::string& error) {
    uint8_t header[RIFF_HEADER_BYTES];
    if (file_size < RIFF_HEADER_BYTES || !read_at(in, 0, header, RIFF_HEADER_BYTES)) {
        error = "it is cut short: " + std::to_string(file_size) + " bytes, fewer than a " +
                "RIFF header's " + std::to_string(RIFF_HEADER_BYTES);
        return false;
    }
    // BW64 is laid out like RF64, so both take the data size from ds64.
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0;
    if ((std::memcmp(header, "RIFF", 4) != 0 && !rf64) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        error = "it is not a WAV file (no RIFF WAVE header)";
        return false;
    }
    bool has_format = false;
    bool has_ds64 = false;
    uint64_t ds64_data_size = 0;
    int64_t position = RIFF_HEADER_BYTES;
    // The count covers every chunk header looked at, the data chunk included.
    for (int chunks = 0; chunks < MAX_WAV_CHUNKS; ++chunks) {
        uint8_t chunk[CHUNK_HEADER_BYTES];
        // The remaining length is checked first, so a file that ends inside a chunk header is
        // refused with a message rather than read past its end.
        if (file_size - position < CHUNK_HEADER_BYTES ||
            !read_at(in, position, chunk, CHUNK_HEADER_BYTES)) {
            error = has_format ? "it ends before its data chunk" : "it ends before its fmt chunk";
            return false;
        }
        const uint32_t size = u32_at(chunk + 4);
        const int64_t body = position + CHUNK_HEADER_BYTES;
        // May be smaller than the size the chunk claims, which matters only for the data chunk.
        const int64_t present = file_size - body;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!has_format) {
                error = "its data chunk comes before its fmt chunk";
                return false;
            }
            uint64_t data_size = size;
            if (rf64 && size == RF64_SIZE_IN_DS64) {
                if (!has_ds64) {
                    error = "it is an RF64 file without the ds64 chunk that gives its data size";
                    return false;
                }
                data_size = ds64_data_size;
            }
            // Example: a stereo data chunk claiming more than its 1003 present bytes gives 250
            // whole sample frames, and the 3 trailing bytes are left out.
            const uint64_t usable = std::min<uint64_t>(data_size, uint64_t(present));
            layout.data_offset = body;
            layout.sample_count = int64_t(usable / uint64_t(audio_frame_bytes(layout.channels)));
            return true;
        }
        // Only chunks before the data are held to the file's length, since the walk must step over
        // them to reach the data.
        if (size > present) {
            error = "its " + chunk_name(chunk) + " chunk claims " + std::to_string(size) +
                    " bytes, past the file's end (" + std::to_string(present) + " follow)";
            return false;
        }
        // Only the first fmt chunk counts; any later one is skipped like an unknown chunk.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !has_format) {
            uint8_t format[EXTENSIBLE_FORMAT_BYTES];
            // At most 40 bytes are read, but take_format is given the full size so it can judge
            // the chunk's length itself.
            const uint32_t wanted = std::min<uint32_t>(size, EXTENSIBLE_FORMAT_BYTES);
            if (!read_at(in, body, format, wanted)) {
                error = "it ends inside its fmt chunk";
                return false;
            }
            if (!take_format(format, size, layout, error)) return false;
            has_format = true;
        } else if (rf64 && std::memcmp(chunk, "ds64", 4) == 0 && !has_ds64) {
            uint8_t ds64[DS64_BYTES];
            // A ds64 chunk that is too short, or that the file cuts short, is refused with the
            // same message.
            if (size < DS64_BYTES || !read_at(in, body, ds64, DS64_BYTES)) {
                error = "its ds64 chunk has " + std::to_string(size) + " bytes, fewer than " +
                        std::to_string(DS64_BYTES);
                return false;
            }
            ds64_data_size = u64_at(ds64 + 8);
            has_ds64 = true;
        }
        // A chunk of odd size is followed by a pad byte, which the size leaves out.
        position = body + int64_t(size) + int64_t(size & 1);
    }
    // Reached once MAX_WAV_CHUNKS chunk headers have been looked at without finding the data
    // chunk.
    error = "it holds more than " + std::to_string(MAX_WAV_CHUNKS) + " chunks before its data";
    return false;
}

// Example: with the data at offset 44 and 4-byte stereo frames, frame 10 is read from byte 84.
bool WavReader::read(int64_t first, int count, uint8_t* out) {
    const int64_t frame_bytes = audio_frame_bytes(layout_.channels);
    if (read_at(file_, layout_.data_offset + first * frame_bytes, out,
                int64_t(count) * frame_bytes))
        return true;
    // A file that grew shorter after it was opened reaches this message; `first` and `count` were
    // already bounded by the clip.
    last_error_ = path_ + " ends before the sample frames it held when opened (" +
                  std::to_string(first) + " to " + std::to_string(first + count - 1) + ")";
    return false;
}

std::unique_ptr<AudioSource> open_wav_file(const std::string& path, std::string& error) {
    std::error_code failure;
    // The error_code overload reports failures in `failure` instead of throwing.
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    // A status failure other than a missing file falls through to open, which reports it.
    if (status.type() == std::filesystem::file_type::not_found) {
        error = "cannot open " + path + ": it does not exist";
        return nullptr;
    }
    // A pipe could not be read again, nor seeked to a range of samples.
    if (!failure && status.type() != std::filesystem::file_type::regular) {
        error = path + " is not a regular file; the sound must be a WAV file";
        return nullptr;
    }
    // A failed allocation gives null instead of throwing, and becomes a one-line error.
    std::unique_ptr<WavReader> reader(new (std::nothrow) WavReader);
    if (reader == nullptr) {
        error = "out of memory for the WAV reader";
        return nullptr;
    }
    reader->path_ = path;
    reader->file_.open(path, std::ios::binary);
    if (!reader->file_.is_open()) {
        error = "cannot open " + path;
        return nullptr;
    }
    reader->file_.seekg(0, std::ios::end);
    // tellg gives -1 when the stream cannot report a position.
    const int64_t file_size = reader->file_.tellg();
    if (file_size < 0) {
        error = "cannot tell the size of " + path;
        return nullptr;
    }
    std::string reason;
    if (!read_wav_layout(reader->file_, file_size, reader->layout_, reason)) {
        // The reason from read_wav_layout is prefixed with the path, so the message names the
        // file.
        error = path + " cannot be served as sound: " + reason;
        return nullptr;
    }
    // The unique_ptr<WavReader> converts to the unique_ptr<AudioSource> that is returned.
    return reader;
}
