// The WAV reader of `vesk serve --audio`: what it accepts (and where it then
// finds the samples), and a table of hostile files, each refused with its
// one-line reason; samples read on demand, so a header's claim costs nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "tool/audio/wav_reader.h"
#include "wav_bytes.h"

using namespace test_support;

namespace {

// Sample bytes that differ at every position, so an offset error shows.
std::string numbered_bytes(size_t count) {
    // Byte i holds (i * 7 + 3) cut to 8 bits. Because 7 is odd, the pattern repeats only every 256
    // bytes and no two neighbours are equal, so a reader that starts a few bytes early or late
    // reads different values. Byte 0 is 3, which is the value the accepted-file loop checks for at
    // each data offset.
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = char(i * 7 + 3);
    return bytes;
}

// Wraps the bytes in a string stream and passes their length as the file size, so the layout is
// parsed from memory with no file on disk. Any size a chunk claims is checked against that length.
bool layout_of(const std::string& file, WavLayout& layout, std::string& error) {
    std::istringstream in(file);
    return read_wav_layout(in, int64_t(file.size()), layout, error);
}

// The layout a file must give. data_offset is the file position of the first sample byte, just
// past the data chunk's 8-byte header, counted from byte 0 of the file.
struct AcceptedFile {
    const char* label;
    std::string bytes;
    int channels;
    int rate;
    int64_t sample_count;
    int64_t data_offset;
};

// STEREO is a 16-byte fmt body for 16-bit stereo at 48 kHz, so pcm16_wav puts its data at 12 + 24
// + 8 = 44. FORTY is 10 stereo sample frames at 4 bytes each, or 20 mono ones at 2 bytes.
const std::string STEREO = pcm16_format(2, 48000);
const std::string FORTY = numbered_bytes(40);

TEST(WavReader, AcceptsSixteenBitPcmAndFindsItsSamples) {
    // The 5-byte body gets a pad byte, so the chunk takes 8 + 5 + 1 = 14 bytes. That 14 appears in
    // the mono case's offset: 12 + 14 + 24 (fmt) + 12 (fact) + 8 = 70.
    const std::string odd_list = wav_chunk("LIST", "INFOx");  // 5 bytes and a pad byte
    // The ds64 body is a RIFF size of 0, a data size of 40, a sample count of 10 and an empty
    // table: 28 bytes, or 36 as a chunk. The RF64 offset is then 12 + 36 + 24 + 8 = 80.
    const std::string ds64 = le64(0) + le64(40) + le64(10) + le32(0);
    // This ds64 claims 2^33 data bytes while only FORTY follows, so the count must come from the
    // 40 bytes present: 10 frames.
    const std::string big_ds64 = le64(0) + le64(uint64_t(1) << 33) + le64(0) + le32(0);
    // Each count is whole sample frames of the bytes present. The 6-channel case has 48 / 12 = 4
    // frames, 100 bytes of stereo give 25, and 10 bytes give 2, with the 2 trailing bytes dropped.
    // Extensible formats put the data at 12 + (8 + 40) + 8 = 68.
    const AcceptedFile files[] = {
        {"plain stereo", pcm16_wav(2, 48000, FORTY), 2, 48000, 10, 44},
        {"mono with an odd LIST chunk before fmt and fact after it",
         riff_wave(odd_list + wav_chunk("fmt ", pcm16_format(1, 8000)) +
                   wav_chunk("fact", le32(20)) + wav_chunk("data", FORTY)),
         1, 8000, 20, 12 + 14 + 24 + 12 + 8},
        {"a longer fmt chunk (cbSize 0)",
         riff_wave(wav_chunk("fmt ", STEREO + le16(0)) + wav_chunk("data", FORTY)), 2, 48000, 10,
         12 + 26 + 8},
        {"extensible PCM, 6 channels",
         riff_wave(wav_chunk("fmt ", extensible_format(1, 6, 44100, 16, 16)) +
                   wav_chunk("data", numbered_bytes(48))),
         6, 44100, 4, 12 + 48 + 8},
        {"extensible PCM with 12 valid bits",
         riff_wave(wav_chunk("fmt ", extensible_format(1, 2, 48000, 16, 12)) +
                   wav_chunk("data", FORTY)),
         2, 48000, 10, 12 + 48 + 8},
        {"8 channels, the most", pcm16_wav(8, 96000, numbered_bytes(32)), 8, 96000, 2, 44},
        {"a data size of 4 GiB with 100 bytes present: what is there",
         riff_wave(wav_chunk("fmt ", STEREO) +
                   wav_chunk_claiming("data", 0xFFFFFFF0, numbered_bytes(100))),
         2, 48000, 25, 44},
        {"a data chunk ending inside a sample frame: the whole ones",
         riff_wave(wav_chunk("fmt ", STEREO) + wav_chunk("data", numbered_bytes(10))), 2, 48000, 2,
         44},
        {"an empty data chunk", pcm16_wav(2, 48000, ""), 2, 48000, 0, 44},
        {"a lying RIFF size",
         "RIFF" + le32(7) + "WAVE" + wav_chunk("fmt ", STEREO) + wav_chunk("data", FORTY), 2, 48000,
         10, 44},
        {"chunks after the data ignored",
         riff_wave(wav_chunk("fmt ", STEREO) + wav_chunk("data", FORTY) +
                   wav_chunk_claiming("junk", 0xFFFFFFFF, "")),
         2, 48000, 10, 44},
        {"RF64 with its data size in ds64",
         "RF64" + le32(0xFFFFFFFF) + "WAVE" + wav_chunk("ds64", ds64) + wav_chunk("fmt ", STEREO) +
             wav_chunk_claiming("data", 0xFFFFFFFF, FORTY),
         2, 48000, 10, 12 + 36 + 24 + 8},
        {"RF64 claiming 8 GiB: what is there",
         "RF64" + le32(0xFFFFFFFF) + "WAVE" + wav_chunk("ds64", big_ds64) +
             wav_chunk("fmt ", STEREO) + wav_chunk_claiming("data", 0xFFFFFFFF, FORTY),
         2, 48000, 10, 12 + 36 + 24 + 8},
    };
    // Every file must parse and match its expected channels, rate, sample count and data offset.
    for (const AcceptedFile& file : files) {
        WavLayout layout;
        std::string error;
        ASSERT_TRUE(layout_of(file.bytes, layout, error)) << file.label << ": " << error;
        EXPECT_EQ(layout.channels, file.channels) << file.label;
        EXPECT_EQ(layout.rate, file.rate) << file.label;
        EXPECT_EQ(layout.sample_count, file.sample_count) << file.label;
        EXPECT_EQ(layout.data_offset, file.data_offset) << file.label;
        // An empty data chunk has no sample byte to check. Otherwise the byte at data_offset must
        // be the pattern's first byte, not part of the data chunk's header.
        if (file.sample_count > 0) {
            EXPECT_EQ(file.bytes[size_t(file.data_offset)], numbered_bytes(1)[0]) << file.label;
        }
    }
}

// The reason is only a fragment: the test checks that the error contains it, not that it equals
// it.
struct HostileFile {
    const char* label;
    std::string bytes;
    const char* reason;  // a part of the one line it gets
};

// Puts a fmt body into an otherwise well-formed file with 40 bytes of data, so the format is the
// only fault.
std::string with_format(const std::string& format_body) {
    return riff_wave(wav_chunk("fmt ", format_body) + wav_chunk("data", FORTY));
}

// Adds count empty 8-byte junk chunks before fmt and data. The walk then meets fmt as chunk count
// + 1 and data as chunk count + 2.
std::string many_chunks(int count) {
    std::string chunks;
    for (int i = 0; i < count; ++i) chunks += wav_chunk("junk", "");
    return riff_wave(chunks + wav_chunk("fmt ", STEREO) + wav_chunk("data", FORTY));
}

TEST(WavReader, RefusesHostileFilesWithOneLineEach) {
    // The RF64 magic with the 0xFFFFFFFF size that defers every real size to ds64.
    const std::string rf64_head = "RF64" + le32(0xFFFFFFFF) + "WAVE";
    // The expected numbers follow from the bytes. "RIFF", a 4-byte size and "WAV" make 11 bytes.
    // The cut fmt chunk leaves 10 of its 16 bytes. An id's unprintable bytes show as '?'. Stereo
    // 16-bit needs a 4-byte block, not 2. MAX_WAV_CHUNKS junk chunks push the data chunk past the
    // limit.
    const HostileFile files[] = {
        {"an empty file", "", "cut short: 0 bytes"},
        {"a header cut short", "RIFF" + le32(100) + "WAV", "cut short: 11 bytes"},
        {"not RIFF", "RIFX" + le32(4) + "WAVE", "not a WAV file"},
        {"RIFF but not WAVE", "RIFF" + le32(4) + "AVI ", "not a WAV file"},
        {"nothing after the header", riff_wave(""), "ends before its fmt chunk"},
        {"a fmt chunk cut short", riff_wave("fmt " + le32(16) + STEREO.substr(0, 10)),
         "'fmt ' chunk claims 16 bytes, past the file's end (10 follow)"},
        {"a fmt chunk too small", with_format(STEREO.substr(0, 14)),
         "fmt chunk has 14 bytes, fewer than the 16"},
        {"data before fmt", riff_wave(wav_chunk("data", FORTY) + wav_chunk("fmt ", STEREO)),
         "data chunk comes before its fmt chunk"},
        {"no data chunk", riff_wave(wav_chunk("fmt ", STEREO)), "ends before its data chunk"},
        {"a chunk claiming 4 GiB before the data",
         riff_wave(wav_chunk("fmt ", STEREO) + wav_chunk_claiming("LIST", 0xFFFFFF00, "INFO")),
         "'LIST' chunk claims 4294967040 bytes, past the file's end"},
        {"an unprintable chunk id lying",
         riff_wave(wav_chunk_claiming(std::string("\x01\xFFxy", 4), 99, "")),
         "'??xy' chunk claims 99 bytes"},
        {"float samples", with_format(wav_format(3, 2, 48000, 8, 32)),
         "IEEE float audio (format code 0x0003); only 16-bit PCM"},
        {"24-bit PCM", with_format(wav_format(1, 2, 48000, 6, 24)), "24-bit PCM"},
        {"8-bit PCM", with_format(wav_format(1, 1, 8000, 1, 8)), "8-bit PCM"},
        {"32-bit PCM", with_format(wav_format(1, 2, 48000, 8, 32)), "32-bit PCM"},
        {"IMA ADPCM", with_format(wav_format(0x11, 1, 22050, 256, 4)),
         "IMA ADPCM audio (format code 0x0011)"},
        {"an unknown coding", with_format(wav_format(0x1234, 2, 48000, 4, 16)),
         "audio of an unknown coding (format code 0x1234)"},
        {"extensible float", with_format(extensible_format(3, 2, 48000, 32, 32)),
         "IEEE float audio (WAVE_FORMAT_EXTENSIBLE, sub-format 0x0003)"},
        {"extensible 24-bit PCM", with_format(extensible_format(1, 2, 48000, 24, 24)),
         "24-bit PCM"},
        {"extensible with a foreign sub-format",
         with_format(extensible_format(1, 2, 48000, 16, 16, false)), "no standard format code"},
        {"extensible cut to 18 bytes",
         with_format(extensible_format(1, 2, 48000, 16, 16).substr(0, 18)),
         "WAVE_FORMAT_EXTENSIBLE fmt chunk has 18 bytes, fewer than 40"},
        {"more valid bits than the samples hold",
         with_format(extensible_format(1, 2, 48000, 16, 20)), "20 valid bits in 16-bit"},
        {"0 channels", with_format(wav_format(1, 0, 48000, 0, 16)), "0 channels; 1 to 8"},
        {"9 channels", with_format(pcm16_format(9, 48000)), "9 channels; 1 to 8"},
        {"65535 channels", with_format(wav_format(1, 65535, 48000, 2, 16)),
         "65535 channels; 1 to 8"},
        {"a rate of 0", with_format(pcm16_format(2, 0)), "sample rate is 0 Hz"},
        {"a rate of 4 GHz", with_format(pcm16_format(2, 4000000000u)), "4000000000 Hz"},
        {"a lying block size", with_format(wav_format(1, 2, 48000, 2, 16)),
         "block size is 2 bytes, not the 4 of 2 channels"},
        {"RF64 without ds64",
         rf64_head + wav_chunk("fmt ", STEREO) + wav_chunk_claiming("data", 0xFFFFFFFF, FORTY),
         "without the ds64 chunk"},
        {"RF64 with a short ds64",
         rf64_head + wav_chunk("ds64", le64(0)) + wav_chunk("fmt ", STEREO) +
             wav_chunk_claiming("data", 0xFFFFFFFF, FORTY),
         "ds64 chunk has 8 bytes, fewer than 28"},
        {"endless tiny chunks", many_chunks(MAX_WAV_CHUNKS), "more than 4096 chunks"},
    };
    // Each file must be refused with a reason that contains the expected fragment and has no
    // newline, so it fits on one line.
    for (const HostileFile& file : files) {
        WavLayout layout;
        std::string error;
        EXPECT_FALSE(layout_of(file.bytes, layout, error)) << file.label;
        EXPECT_NE(error.find(file.reason), std::string::npos)
            << file.label << ": the reason was '" << error << "'";
        EXPECT_EQ(error.find('\n'), std::string::npos) << file.label;
    }
    // A file whose data chunk is the last one the walk looks at is read.
    WavLayout layout;
    std::string error;
    // With MAX_WAV_CHUNKS - 2 junk chunks, fmt is chunk MAX_WAV_CHUNKS - 1 and data is exactly
    // chunk MAX_WAV_CHUNKS. The limit must still let that file through.
    EXPECT_TRUE(layout_of(many_chunks(MAX_WAV_CHUNKS - 2), layout, error)) << error;
}

class WavFile : public ::testing::Test {
  protected:
    // Writes the bytes under the fixture's scratch directory and returns the full path for
    // open_wav_file.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = directory_ / name;
        write_file(path, bytes);
        return path;
    }
    ScratchDirectory directory_;
};

TEST_F(WavFile, ReadsTheAskedSampleFramesFromTheFile) {
    // 4000 bytes are 1000 stereo sample frames.
    const std::string samples = numbered_bytes(4 * 1000);
    // The 3-byte junk chunk gets a pad byte, so the data starts at 12 + 12 + 24 + 8 = 56, not 44.
    // Reads must use the offset the walk found.
    const std::string path =
        file("odd.wav", riff_wave(wav_chunk("junk", "abc") + wav_chunk("fmt ", STEREO) +
                                  wav_chunk("data", samples)));
    std::string error;
    std::unique_ptr<AudioSource> source = open_wav_file(path, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->sample_count(), 1000);
    // Out of order, as a plug-in may ask.
    for (const auto& [first, count] : {std::pair{997, 3}, {0, 1}, {123, 457}, {0, 1000}}) {
        // Each read must equal the file's bytes from first * 4 onward, in whatever order the
        // ranges come.
        std::vector<uint8_t> out(size_t(count) * 4);
        ASSERT_TRUE(source->read(first, count, out.data())) << first;
        EXPECT_EQ(std::string(out.begin(), out.end()),
                  samples.substr(size_t(first) * 4, out.size()))
            << first;
    }
}

// The claim of the header is never allocated: 4 GiB claimed, 100 bytes
// there, and the reader reads those 25 sample frames; the reader holds no
// buffer of its own (the fetch buffer's bound is ClipAudio's).
TEST_F(WavFile, AHeaderClaimingFourGibibytesCostsWhatIsThere) {
    const std::string samples = numbered_bytes(100);
    // The data chunk claims 0xFFFFFFFF bytes while 100 follow, so the source reports 100 / 4 = 25
    // sample frames.
    const std::string path = file(
        "claim.wav",
        riff_wave(wav_chunk("fmt ", STEREO) + wav_chunk_claiming("data", 0xFFFFFFFF, samples)));
    std::string error;
    std::unique_ptr<AudioSource> source = open_wav_file(path, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->sample_count(), 25);
    std::vector<uint8_t> out(100);
    ASSERT_TRUE(source->read(0, 25, out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), samples);
}

TEST_F(WavFile, AFileCutAfterItWasOpenedFailsTheReadWithAReason) {
    const std::string path = file("shrinks.wav", pcm16_wav(2, 48000, numbered_bytes(400)));
    std::string error;
    std::unique_ptr<AudioSource> source = open_wav_file(path, error);
    ASSERT_NE(source, nullptr) << error;
    // Cuts the file to its 44-byte header plus 40 sample bytes, which is 10 stereo frames. The
    // source was opened while it still held 100 frames.
    ASSERT_EQ(truncate(path.c_str(), 44 + 40), 0);
    std::vector<uint8_t> out(400);
    // Reading 100 frames now goes past the file's end and must fail with a reason. The source's
    // count from open still says 100.
    EXPECT_FALSE(source->read(0, 100, out.data()));
    EXPECT_NE(source->last_error().find("ends before the sample frames"), std::string::npos)
        << source->last_error();
    // The failed read leaves the source usable: the 10 frames still on disk read.
    EXPECT_TRUE(source->read(0, 10, out.data())) << "what is still there is read";
}

TEST_F(WavFile, OnlyARegularFileIsOpenedAndTheLineNamesIt) {
    // A FIFO opened for reading would block until some writer appeared. It must be refused as not
    // a regular file first.
    const std::string fifo = directory_ / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string float_file = file("float.wav", with_format(wav_format(3, 2, 48000, 8, 32)));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {directory_ / "missing.wav", "does not exist"},
        {directory_.path(), "is not a regular file"},
        {fifo, "is not a regular file"},  // refused without waiting for a writer
        {float_file, "cannot be served as sound: it holds IEEE float audio"},
    };
    // Every refusal must give its reason and also name the path, so the one line says which file
    // was refused.
    for (const auto& entry : cases) {
        std::string error;
        EXPECT_EQ(open_wav_file(entry.path, error), nullptr) << entry.path;
        EXPECT_NE(error.find(entry.reason), std::string::npos) << error;
        EXPECT_NE(error.find(entry.path), std::string::npos) << error;
    }
}

}  // namespace
