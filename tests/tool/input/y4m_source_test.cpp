// The YUV4MPEG2 frame source of `vesk serve --input`: the three chroma
// layouts in the three host layouts, random access from a file and from a
// pipe, and refusals of malformed input.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "tool/input/test_pattern.h"
#include "tool/input/y4m_source.h"
#include "scratch_files.h"

namespace host_test {

using namespace test_support;

namespace {

// One 8-bit frame: the luma plane followed by the two chroma planes.
struct Planes {
    std::vector<uint8_t> y, u, v;
};

// The sample grid plus the C tag text written into the header, and the frames in order.
struct Clip {
    int width, height, chroma_width, chroma_height;
    std::string tag;  // the C tag
    std::vector<Planes> frames;
};

// A tag only needs to start with "420" (as "420jpeg" does) to halve the rows, and anything other
// than "444" halves the columns, rounding up.
Clip random_clip(int width, int height, const std::string& tag, int frames, uint32_t seed) {
    Clip clip{width, height, width, height, tag, {}};
    if (tag != "444") clip.chroma_width = (width + 1) / 2;
    if (tag.rfind("420", 0) == 0) clip.chroma_height = (height + 1) / 2;
    std::mt19937 random(seed);
    const auto fill = [&](size_t size) {
        std::vector<uint8_t> plane(size);
        // Each byte takes the low 8 bits of a 32-bit draw.
        for (uint8_t& byte : plane) byte = static_cast<uint8_t>(random());
        return plane;
    };
    for (int i = 0; i < frames; ++i) {
        const size_t chroma = static_cast<size_t>(clip.chroma_width) * clip.chroma_height;
        clip.frames.push_back(
            {fill(static_cast<size_t>(width) * height), fill(chroma), fill(chroma)});
    }
    return clip;
}

// extra_tags is appended right after the C tag, so a caller adding its own tag must begin it with
// a space.
std::string encode(const Clip& clip, const std::string& extra_tags = "") {
    std::string out = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" +
                      std::to_string(clip.height) + " F25:1 Ip A1:1 C" + clip.tag + extra_tags +
                      "\n";
    for (const Planes& frame : clip.frames) {
        out += "FRAME\n";
        out.append(frame.y.begin(), frame.y.end());
        out.append(frame.u.begin(), frame.u.end());
        out.append(frame.v.begin(), frame.v.end());
    }
    return out;
}

// How the bytes reach the source: a regular file or a pipe.
enum class Transport { File, Pipe };

// Both transports report through error; the file case returns null without a message if the
// scratch file cannot be created.
std::unique_ptr<FrameSource> open_bytes(const std::string& bytes, Transport transport,
                                        const ScratchDirectory& scratch, std::string& error) {
    if (transport == Transport::File) {
        const std::string path = scratch / "clip.y4m";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) return nullptr;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return open_y4m_source(path, error);
    }
    // Without this, a writer blocked on a pipe the source has already closed would kill the
    // process with SIGPIPE instead of failing the write.
    signal(SIGPIPE, SIG_IGN);  // a refused stream closes the pipe before the writer is done
    int ends[2];
    if (pipe(ends) != 0) return nullptr;
    // The writer runs on its own thread so a clip larger than the pipe's buffer cannot block the
    // opener. It stops on the first failed or empty write, which happens once the reader has gone.
    std::thread writer([&bytes, fd = ends[1]] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        close(fd);
    });
    std::unique_ptr<FrameSource> source =
        open_y4m_stream(fdopen(ends[0], "rb"), true, "pipe", error);
    // The writer captures bytes by reference, so it is joined before returning; it ends once
    // everything is written or the pipe is closed.
    writer.join();
    return source;
}

// Builds the expected YUY2 of a 4:2:2 frame as Y0 U Y1 V per pair. For an odd width the last pixel
// contributes only its Y and U, so a 5-wide row is 10 bytes, like the rest, at 2 bytes per pixel.
std::vector<uint8_t> yuy2_of_422(const Clip& clip, int frame) {
    std::vector<uint8_t> out;
    const Planes& p = clip.frames[static_cast<size_t>(frame)];
    for (int y = 0; y < clip.height; ++y) {
        for (int x = 0; x < clip.width; x += 2) {
            const size_t c = static_cast<size_t>(y) * clip.chroma_width + x / 2;
            out.push_back(p.y[static_cast<size_t>(y) * clip.width + x]);
            out.push_back(p.u[c]);
            if (x + 1 < clip.width) {
                out.push_back(p.y[static_cast<size_t>(y) * clip.width + x + 1]);
                out.push_back(p.v[c]);
            }
        }
    }
    return out;
}

// A null frame becomes an empty vector, so a failed read shows up as a mismatch rather than a
// crash.
std::vector<uint8_t> bytes_of(const uint8_t* frame, size_t size) {
    return frame == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(frame, frame + size);
}

class Y4mTransport : public testing::TestWithParam<Transport> {
  protected:
    ScratchDirectory scratch;
};

// Width 5 covers the unpaired last pixel of each row.
TEST_P(Y4mTransport, Source422IsServedAsYuy2ByteForByteInAnyOrder) {
    for (const int width : {6, 5}) {
        const Clip clip = random_clip(width, 4, "422", 4, 422u + width);
        std::string error;
        auto source = open_bytes(encode(clip), GetParam(), scratch, error);
        ASSERT_NE(source, nullptr) << error;
        EXPECT_EQ(source->width(), width);
        EXPECT_EQ(source->height(), 4);
        EXPECT_EQ(source->frame_count(), 4);
        // F25:1 in the header is reported as rate 25 and scale 1.
        EXPECT_EQ(source->rate(), 25);
        EXPECT_EQ(source->scale(), 1);
        const size_t size = static_cast<size_t>(width) * 4 * 2;
        // The order is shuffled and repeats frames 2 and 3, so every frame must be found by
        // number, from a file and from a pipe alike.
        for (const int frame : {2, 0, 3, 1, 2, 3}) {
            EXPECT_EQ(bytes_of(source->frame(frame, HostLayout::YUY2), size),
                      yuy2_of_422(clip, frame))
                << "width " << width << " frame " << frame;
        }
        // Only frames 0 through 3 exist; both neighbours of that range are refused.
        EXPECT_EQ(source->frame(4, HostLayout::YUY2), nullptr);
        EXPECT_EQ(source->frame(-1, HostLayout::YUY2), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndPipe, Y4mTransport,
                         testing::Values(Transport::File, Transport::Pipe),
                         [](const testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::File ? "File" : "Pipe";
                         });

// The reference YC48 at 8 bits: y 235 gives (235 - 16) * 4096 / 219 = 4096 and u 240 gives (240 -
// 128) * 4096 / 224 = 2048.
Yc48Pixel expected_yc48(int y, int u, int v) {
    const auto scale = [](int value, int offset, int range) {
        return static_cast<int16_t>(std::lround((value - offset) * 4096.0 / range));
    };
    return {scale(y, 16, 219), scale(u, 128, 224), scale(v, 128, 224)};
}

// Checks every pixel of frame 1 of `clip` in all three layouts against the
// chroma sample (or pair mean) `chroma_of` picks.
void check_layouts(const Clip& clip, const ScratchDirectory& scratch) {
    std::string error;
    auto source = open_bytes(encode(clip), Transport::File, scratch, error);
    ASSERT_NE(source, nullptr) << error;
    const Planes& p = clip.frames[1];
    // full means one chroma sample per pixel; half_rows means 4:2:0, where two image rows share a
    // chroma row.
    const bool full = clip.tag == "444";
    const bool half_rows = clip.tag.rfind("420", 0) == 0;
    // The chroma sample of pixel (x, y); for 4:2:0 at width 6, pixel (3, 4) uses row 2, column 1,
    // index 2 * 3 + 1 = 7.
    const auto chroma_index = [&](int x, int y) {
        return static_cast<size_t>(half_rows ? y / 2 : y) * clip.chroma_width + (full ? x : x / 2);
    };
    const uint8_t* yuy2 = source->frame(1, HostLayout::YUY2);
    const uint8_t* yc48 = source->frame(1, HostLayout::YC48);
    const uint8_t* rgb = source->frame(1, HostLayout::RGB24);
    ASSERT_TRUE(yuy2 && yc48 && rgb);
    for (int y = 0; y < clip.height; ++y) {
        for (int x = 0; x < clip.width; ++x) {
            const size_t at = static_cast<size_t>(y) * clip.width + x;
            const size_t c = chroma_index(x, y);
            SCOPED_TRACE(testing::Message() << clip.tag << " x " << x << " y " << y);
            // YUY2: the pair's chroma, the mean of the two samples for 4:4:4.
            const int pair = x & ~1;
            // 4:2:0 and 4:2:2 already share one sample per pair. 4:4:4 uses the rounded mean of
            // the two samples, so 10 and 13 give (10 + 13 + 1) / 2 = 12. The widths used here are
            // even, so pair + 1 always exists.
            const auto pair_chroma = [&](const std::vector<uint8_t>& plane) {
                if (!full) return static_cast<int>(plane[c]);
                return (plane[chroma_index(pair, y)] + plane[chroma_index(pair + 1, y)] + 1) / 2;
            };
            // The 8-bit luma byte passes into YUY2 unchanged.
            EXPECT_EQ(yuy2[at * 2], p.y[at]);
            // Even x carries U and odd x carries V.
            EXPECT_EQ(yuy2[at * 2 + 1], pair_chroma(x == pair ? p.u : p.v));
            // YC48: the pixel's own sample.
            const Yc48Pixel want = expected_yc48(p.y[at], p.u[c], p.v[c]);
            Yc48Pixel got;
            std::memcpy(&got, yc48 + at * 6, 6);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cb, want.cb);
            EXPECT_EQ(got.cr, want.cr);
            // RGB24: bottom row first, B G R.
            uint8_t r, g, b;
            // RGB is checked against the conversion of the expected YC48, so it follows from the
            // same numbers as the YC48 check.
            yc48_to_rgb(want, r, g, b);
            const uint8_t* pixel =
                rgb + (static_cast<size_t>(clip.height - 1 - y) * clip.width + x) * 3;
            EXPECT_EQ(pixel[0], b);
            EXPECT_EQ(pixel[1], g);
            EXPECT_EQ(pixel[2], r);
        }
    }
}

// The 6 x 5 clip has an odd height: its chroma has 3 rows, and image row 4 uses chroma row 2.
TEST(Y4mLayouts, Source420RepeatsChromaRows) {
    ScratchDirectory scratch;
    check_layouts(random_clip(8, 6, "420jpeg", 2, 420), scratch);
    check_layouts(random_clip(6, 5, "420", 2, 421), scratch);
}

TEST(Y4mLayouts, Source422) {
    ScratchDirectory scratch;
    check_layouts(random_clip(8, 3, "422", 2, 422), scratch);
}

// The 4:4:4 case is the only one where the YUY2 chroma is a mean of two samples rather than a copy
// of one.
TEST(Y4mLayouts, Source444AveragesPairs) {
    ScratchDirectory scratch;
    check_layouts(random_clip(8, 3, "444", 2, 444), scratch);
}

// Removing " C420" (5 characters) leaves the header without a chroma tag, and the second frame
// header gains parameters that must be skipped.
TEST(Y4mLayouts, DefaultChromaIs420AndFrameParametersAreSkipped) {
    ScratchDirectory scratch;
    Clip clip = random_clip(4, 4, "420", 2, 7);
    std::string bytes = encode(clip);
    bytes.replace(bytes.find(" C420"), 5, "");
    // The search starts one byte past the first FRAME header to find the second one.
    const size_t second = bytes.find("FRAME\n", bytes.find("FRAME\n") + 1);
    bytes.replace(second, 6, "FRAME Ip XTAG=1\n");
    std::string error;
    auto source = open_bytes(bytes, Transport::File, scratch, error);
    ASSERT_NE(source, nullptr) << error;
    ASSERT_EQ(source->frame_count(), 2);
    const uint8_t* yuy2 = source->frame(1, HostLayout::YUY2);
    ASSERT_NE(yuy2, nullptr);
    EXPECT_EQ(yuy2[0], clip.frames[1].y[0]);
    EXPECT_EQ(yuy2[1], clip.frames[1].u[0]);
    // In a 4-wide YUY2 frame, byte 4 * 2 + 1 is the U of row 1's first pair, which in 4:2:0 comes
    // from chroma row 0.
    EXPECT_EQ(yuy2[4 * 2 + 1], clip.frames[1].u[0]);  // row 1 shares chroma row 0
}

// A bad input paired with a substring its error message must contain.
struct Malformed {
    const char* label;
    std::string bytes;
    std::string error;  // a part of the message
};

// Makes gtest print the short label instead of the raw bytes of a failing case.
void PrintTo(const Malformed& m, std::ostream* out) {
    *out << m.label;
}

class Y4mMalformed : public testing::TestWithParam<std::tuple<Malformed, Transport>> {
  protected:
    ScratchDirectory scratch;
};

// The error must contain the expected part and begin with the input's label and ": ", which is the
// scratch path for a file and "pipe" for a pipe.
TEST_P(Y4mMalformed, IsRefusedWithAClearError) {
    const auto& [malformed, transport] = GetParam();
    std::string error;
    auto source = open_bytes(malformed.bytes, transport, scratch, error);
    EXPECT_EQ(source, nullptr);
    EXPECT_NE(error.find(malformed.error), std::string::npos) << error;
    const std::string label = transport == Transport::File ? scratch / "clip.y4m" : "pipe";
    EXPECT_EQ(error.rfind(label + ": ", 0), 0u) << error;
}

// A 4 x 2 clip in 4:2:2 has 8 luma and 2 x 4 chroma bytes, 16 in all, so FRAME carries exactly one
// whole frame of filler.
const std::string GOOD = "YUV4MPEG2 W4 H2 F25:1 C422\n";
const std::string FRAME = "FRAME\n" + std::string(16, 'x');

// Every malformed input is tried through both transports, so a file and a pipe must refuse it with
// the same message. At 10 bits the same 4 x 2 frame needs 32 bytes, which is why FRAME is
// truncated there.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Y4mMalformed,
    testing::Combine(
        testing::Values(
            Malformed{"empty", "", "empty input"},
            Malformed{"wrong_signature", "RIFF1234 W4 H2\n", "no 'YUV4MPEG2' signature"},
            Malformed{"glued_signature", "YUV4MPEG2W4 H2 F25:1\n", "no 'YUV4MPEG2' signature"},
            Malformed{"header_without_newline", "YUV4MPEG2 W4 H2 F25:1", "not ended by a newline"},
            Malformed{"overlong_header", "YUV4MPEG2 X" + std::string(5000, 'a') + "\n",
                      "longer than 4096"},
            Malformed{"no_size", "YUV4MPEG2 F25:1\n" + FRAME, "no frame size"},
            Malformed{"zero_width", "YUV4MPEG2 W0 H2 F25:1\n", "bad width 'W0'"},
            Malformed{"text_height", "YUV4MPEG2 W4 Hx F25:1\n", "bad height 'Hx'"},
            Malformed{"huge_width", "YUV4MPEG2 W70000 H2 F25:1\n", "bad width"},
            Malformed{"no_rate", "YUV4MPEG2 W4 H2 C422\n" + FRAME, "no frame rate"},
            Malformed{"rate_without_scale", "YUV4MPEG2 W4 H2 F25\n", "bad frame rate 'F25'"},
            Malformed{"zero_scale", "YUV4MPEG2 W4 H2 F25:0\n", "bad frame rate"},
            Malformed{"chroma_411", "YUV4MPEG2 W4 H2 F25:1 C411\n" + FRAME,
                      "unsupported chroma 'C411'"},
            Malformed{"chroma_14_bit", "YUV4MPEG2 W4 H2 F25:1 C420p14\n", "unsupported chroma"},
            Malformed{"chroma_10_bit_mono", "YUV4MPEG2 W4 H2 F25:1 Cmonop10\n",
                      "unsupported chroma"},
            Malformed{"truncated_10_bit_frame", "YUV4MPEG2 W4 H2 F25:1 C422p10\n" + FRAME,
                      "frame 0: truncated (16 of 32 bytes)"},
            Malformed{"chroma_mono", "YUV4MPEG2 W4 H2 F25:1 Cmono\n", "unsupported chroma"},
            Malformed{"no_frames", GOOD, "no frames"},
            Malformed{"truncated_first_frame", GOOD + "FRAME\n" + std::string(10, 'x'),
                      "frame 0: truncated (10 of 16 bytes)"},
            Malformed{"truncated_third_frame", GOOD + FRAME + FRAME + "FRAME\n" + "xx",
                      "frame 2: truncated (2 of 16 bytes)"},
            Malformed{"frame_header_cut", GOOD + FRAME + "FRA", "frame 1: truncated"},
            Malformed{"garbage_between_frames", GOOD + FRAME + "JUNK\n" + FRAME,
                      "frame 1: expected a FRAME header"}),
        testing::Values(Transport::File, Transport::Pipe)),
    [](const testing::TestParamInfo<std::tuple<Malformed, Transport>>& info) {
        // Names are the case label plus _File or _Pipe.
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == Transport::File ? "_File" : "_Pipe");
    });

// A pipe with a frame count: open returns on the header alone, frames are
// read as they are asked for and kept, so any order gives what the same clip
// from a file gives.
TEST(Y4mStream, AFrameCountServesThePipeBeforeItsFramesArrive) {
    ScratchDirectory scratch;
    const Clip clip = random_clip(10, 6, "420", 5, 77);
    const std::string bytes = encode(clip);
    // The stream header ends at its first newline.
    const size_t header_end = bytes.find('\n') + 1;
    std::string error;
    auto file = open_bytes(bytes, Transport::File, scratch, error);
    ASSERT_NE(file, nullptr) << error;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Only the header is in the pipe when the stream is opened, so the open must not wait for any
    // frame data.
    ASSERT_EQ(write(ends[1], bytes.data(), header_end), static_cast<ssize_t>(header_end));
    // The trailing 5 announces the frame count, which frame_count() then reports without any frame
    // having been read.
    auto stream = open_y4m_stream(fdopen(ends[0], "rb"), true, "pipe", error, 5);
    ASSERT_NE(stream, nullptr) << error;
    EXPECT_EQ(stream->frame_count(), 5);
    // The rest fits the pipe's buffer: no writer thread is needed.
    const std::string rest = bytes.substr(header_end);
    ASSERT_EQ(write(ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // Closing the write end marks the end of the stream once the source has read the buffered
    // frames.
    close(ends[1]);
    // Every host layout and an order that jumps back and forth must match the same clip read from
    // a file.
    for (const HostLayout layout : HOST_LAYOUTS) {
        // 10 * 6 pixels times the layout's bytes per pixel, for example 360 bytes for YC48.
        const size_t size = 10 * 6 * static_cast<size_t>(host_bytes_per_pixel(layout));
        for (const int frame : {1, 0, 4, 2, 4, 3, 0}) {
            EXPECT_EQ(bytes_of(stream->frame(frame, layout), size),
                      bytes_of(file->frame(frame, layout), size))
                << "frame " << frame << " layout " << static_cast<int>(layout);
        }
    }
}

TEST(Y4mStream, AStreamShorterThanItsCountFailsAtTheMissingFrameOnly) {
    ScratchDirectory scratch;
    const Clip clip = random_clip(4, 2, "422", 3, 78);
    std::string error;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = encode(clip);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    // The header announces 6 frames while only 3 are written and the pipe is closed.
    auto stream = open_y4m_stream(fdopen(ends[0], "rb"), true, "pipe", error, 6);
    ASSERT_NE(stream, nullptr) << error;
    // Asking for frame 4 reads past the end; the error names frame 3, the first frame that never
    // arrived.
    EXPECT_EQ(stream->frame(4, HostLayout::YUY2), nullptr);
    EXPECT_EQ(stream->last_error(),
              "pipe: frame 3: the stream ended after 3 frames, 6 were announced");
    // Frame 5 also lies beyond the end of the stream and is refused.
    EXPECT_EQ(stream->frame(5, HostLayout::YUY2), nullptr);
    // Frames read before the failure stay available: 4 x 2 in YUY2 is 16 bytes each.
    for (const int frame : {2, 0, 1})
        EXPECT_EQ(bytes_of(stream->frame(frame, HostLayout::YUY2), 16), yuy2_of_422(clip, frame));
}

// A count limits a file too; frames with parameters in their headers move
// the frames after them, which are still found.
TEST(Y4mStream, AFileHonoursTheCountAndLongerFrameHeaders) {
    ScratchDirectory scratch;
    const Clip clip = random_clip(6, 2, "422", 6, 79);
    std::string bytes = encode(clip);
    size_t at = 0;
    // Frames 1 and 4 get headers with parameters, "FRAME Ixyzw" and "FRAME Ixyzwwww", so every
    // later frame starts further into the file than a fixed frame size would place it.
    for (int frame = 0; frame < 6; ++frame) {
        at = bytes.find("FRAME\n", at);
        if (frame == 1 || frame == 4)
            bytes.replace(at, 6, "FRAME Ixyz" + std::string(frame, 'w') + "\n");
        // Moving past "FRAME" makes the next search find the following header rather than the same
        // one.
        at += 6;
    }
    std::string error;
    auto all = open_bytes(bytes, Transport::File, scratch, error);
    ASSERT_NE(all, nullptr) << error;
    EXPECT_EQ(all->frame_count(), 6);
    // A 6 x 2 frame in YUY2 is 24 bytes; the shuffled order checks the frames after the longer
    // headers as well.
    for (const int frame : {5, 0, 4, 1, 3, 2})
        EXPECT_EQ(bytes_of(all->frame(frame, HostLayout::YUY2), 24), yuy2_of_422(clip, frame))
            << "frame " << frame;
    // The same file opened with a count of 4 reports 4 frames and refuses frame 4, although it is
    // present in the file.
    auto four = open_y4m_source(scratch / "clip.y4m", error, 4);
    ASSERT_NE(four, nullptr) << error;
    EXPECT_EQ(four->frame_count(), 4);
    EXPECT_EQ(four->frame(4, HostLayout::YUY2), nullptr);
}

TEST(Y4mOpen, MissingFileNamesThePath) {
    std::string error;
    EXPECT_EQ(open_y4m_source("/no/such/clip.y4m", error), nullptr);
    // The message is the path, ": " and the system's text for the failed open.
    EXPECT_EQ(error, "/no/such/clip.y4m: No such file or directory");
}

}  // namespace
}  // namespace host_test
