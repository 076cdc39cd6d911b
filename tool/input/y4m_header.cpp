/*
 * Parses the YUV4MPEG2 stream header line into a Y4mHeader, checks each FRAME line, and derives
 * plane sizes from the header. read_y4m_header reads one bounded line and checks the signature. It
 * then splits the rest on spaces and hands each token to parse_tag by its first letter: W, H, F
 * and C fill the header, and any other tag is passed over. Afterwards the header must hold a
 * width, a height and a rate. Error lines show input bytes through quoted, so control bytes reach
 * the terminal only as escapes. Callers read the stream header once, then one frame header before
 * each frame's samples.
 */
#include "y4m_header.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_source.h"

namespace {

// Longer header lines are taken for garbage rather than read without end.
constexpr size_t MAX_HEADER_LINE = 4096;

// Reads up to and without the newline. False at the end of the stream or
// when the line is too long; `ended` tells a clean end before any byte.
bool read_line(FILE* in, std::string& line, bool& ended) {
    line.clear();
    ended = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            // An end after some bytes is a cut line, not a clean end: ended stays false and
            // callers report an error.
            ended = line.empty();
            return false;
        }
        if (c == '\n') return true;
        // The check comes before the push, so a line of exactly 4096 bytes is still accepted; a
        // 4097th byte makes the read fail, and that byte has been consumed.
        if (line.size() >= MAX_HEADER_LINE) return false;
        line.push_back(static_cast<char>(c));
    }
}

bool parse_positive(const std::string& text, int high, int& value) {
    // A leading digit is required because strtol would otherwise skip spaces and take a sign, so "
    // 5", "+5" and "-5" are refused.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // errno catches a value beyond long, *end a trailing non-digit as in "12x"; the range test
    // keeps the value in [1, high], so the int cast cannot overflow.
    if (errno != 0 || *end != '\0' || parsed < 1 || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

// Input bytes as an error line may show them, between quotes: printable
// ASCII as it is, a backslash doubled, any other byte (a carriage return, an
// escape that would steer the terminal, a byte of an unknown encoding) as a
// visible escape: \r, \n, \t or \xNN. At most `limit` bytes are shown.
std::string quoted(const std::string& bytes, size_t limit = 32) {
    static const char HEX[] = "0123456789abcdef";
    std::string shown = "'";
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            shown += static_cast<char>(byte);
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else {
            shown += "\\x";
            // For byte 0x1b the high nibble 1 and low nibble 11 give the text \x1b.
            shown += HEX[byte >> 4];
            shown += HEX[byte & 15];
        }
    }
    // Only input bytes count toward limit, not the escapes, so the result can run to four
    // characters a byte plus the quotes and the ellipsis.
    if (bytes.size() > limit) shown += "...";
    return shown + "'";
}

// "420", "422p10", "444p16" ...; the 8-bit 4:2:0 sitings besides.
bool parse_chroma(const std::string& tag, Y4mChroma& chroma, int& depth) {
    // These siting tags carry no bit depth, so they are matched whole before the layout and the
    // suffix are split.
    if (tag == "420jpeg" || tag == "420mpeg2" || tag == "420paldv") {
        chroma = Y4mChroma::C420;
        depth = 8;
        return true;
    }
    const std::string layout = tag.substr(0, 3);
    // For "422p10" the layout is "422" and bits is "p10", giving depth 10; a tag shorter than
    // three bytes leaves bits empty and is refused by the layout test below.
    const std::string bits = tag.substr(std::min<size_t>(3, tag.size()));
    if (bits.empty()) {
        depth = 8;
    } else if (bits == "p10" || bits == "p12" || bits == "p16") {
        depth = std::stoi(bits.substr(1));
    } else {
        return false;
    }
    if (layout == "420") {
        chroma = Y4mChroma::C420;
    } else if (layout == "422") {
        chroma = Y4mChroma::C422;
    } else if (layout == "444") {
        chroma = Y4mChroma::C444;
    } else {
        return false;
    }
    return true;
}

std::vector<std::string> split_tokens(const std::string& line) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // The <= with start = end + 1 ends the loop once start passes the size, also for an empty line
    // or one ending in a space; runs of spaces give no empty tokens because end > start is
    // required.
    while (start <= line.size()) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string::npos ? line.size() : space;
        if (end > start) tokens.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// One tag of the stream header; false with `error` when it is malformed.
bool parse_tag(const std::string& token, Y4mHeader& header, bool& have_rate, std::string& error) {
    // split_tokens never yields an empty token, so token[0] exists; value is the tag's text
    // without its letter.
    const std::string value = token.substr(1);
    switch (token[0]) {
        case 'W':
            if (parse_positive(value, MAX_FRAME_SIDE, header.width)) return true;
            error = "bad width " + quoted(token) + " (1 to " + std::to_string(MAX_FRAME_SIDE) + ")";
            return false;
        case 'H':
            if (parse_positive(value, MAX_FRAME_SIDE, header.height)) return true;
            error =
                "bad height " + quoted(token) + " (1 to " + std::to_string(MAX_FRAME_SIDE) + ")";
            return false;
        case 'F': {
            const size_t colon = value.find(':');
            if (colon != std::string::npos &&
                parse_positive(value.substr(0, colon), INT_MAX, header.rate) &&
                parse_positive(value.substr(colon + 1), INT_MAX, header.scale)) {
                have_rate = true;
                return true;
            }
            error = "bad frame rate " + quoted(token) + " (F<rate>:<scale>, both positive)";
            return false;
        }
        case 'C':
            if (parse_chroma(value, header.chroma, header.depth)) return true;
            error = "unsupported chroma " + quoted(token) +
                    " (only C420, C422 and C444, of 8 bits or with p10, p12 or p16)";
            return false;
        default:
            // Interlacing (I), aspect (A), comments and extensions (X) change
            // nothing about the samples served.
            return true;
    }
}

}  // namespace

int Y4mHeader::chroma_width() const {
    // Rounded-up half for 4:2:0 and 4:2:2: a width of 5 gives 3 chroma columns.
    return chroma == Y4mChroma::C444 ? width : (width + 1) / 2;
}

int Y4mHeader::chroma_height() const {
    // Only 4:2:0 halves the rows: a height of 5 gives 3.
    return chroma == Y4mChroma::C420 ? (height + 1) / 2 : height;
}

int Y4mHeader::sample_bytes() const {
    return depth > 8 ? 2 : 1;
}

int64_t Y4mHeader::frame_bytes() const {
    // In 64 bits: 8-bit 4:2:0 at 1920x1080 gives (2073600 + 2 x 960 x 540) x 1 = 3110400 bytes.
    return (static_cast<int64_t>(width) * height +
            2 * static_cast<int64_t>(chroma_width()) * chroma_height()) *
           sample_bytes();
}

bool read_y4m_header(FILE* in, Y4mHeader& header, std::string& error) {
    std::string line;
    bool ended = false;
    const bool complete = read_line(in, line, ended);
    // compare on a line shorter than 9 bytes is nonzero, so a short or empty line fails here
    // before completeness is looked at; "YUV4MPEG2X" is refused by the space test.
    if (line.compare(0, 9, "YUV4MPEG2") != 0 || (line.size() > 9 && line[9] != ' ')) {
        error = ended ? "empty input, not a YUV4MPEG2 stream"
                      : "not a YUV4MPEG2 stream (no 'YUV4MPEG2' signature)";
        return false;
    }
    if (!complete) {
        // read_line fails with a full 4096-byte line only when more bytes follow, so the size
        // tells an overlong line from one cut by the end of input.
        error = line.size() >= MAX_HEADER_LINE ? "stream header longer than 4096 bytes"
                                               : "stream header not ended by a newline";
        return false;
    }
    // Reset so that no tag of an earlier call survives; without a C tag the chroma stays 4:2:0 at
    // 8 bits.
    header = Y4mHeader{};
    bool have_rate = false;
    for (const std::string& token : split_tokens(line.substr(9))) {
        if (!parse_tag(token, header, have_rate, error)) return false;
    }
    // parse_positive never yields zero, so a zero still left from the reset means the tag was
    // absent.
    if (header.width == 0 || header.height == 0) {
        error = "stream header has no frame size (W and H)";
        return false;
    }
    if (!have_rate) {
        error = "stream header has no frame rate (F)";
        return false;
    }
    return true;
}

FrameHeaderResult read_y4m_frame_header(FILE* in, std::string& error) {
    std::string line;
    bool ended = false;
    if (!read_line(in, line, ended)) {
        // Only a clean end between frames is End; bytes without a newline are an error.
        if (ended) return FrameHeaderResult::End;
        error = "truncated or overlong frame header";
        return FrameHeaderResult::Error;
    }
    // Parameters after FRAME are accepted and ignored.
    if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
        error = "expected a FRAME header, found " + quoted(line, 16);
        return FrameHeaderResult::Error;
    }
    return FrameHeaderResult::Frame;
}
