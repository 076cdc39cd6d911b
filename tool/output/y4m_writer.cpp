#include "y4m_writer.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "convert/y4m_rows.h"

namespace {

// Each mapping converts the output rows first..end of the frame (for 4:2:0,
// the chroma rows of those luma rows; `first` and `end` are even there).

void split_yuy2(const uint8_t* frame, const ClipInfo& info, const FormatInfo&, const Y4mTags&,
                size_t first, size_t end, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const Y4mRowKernels& rows = y4m_rows();
    for (size_t r = first; r < end; ++r) {
        rows.split_yuy2(frame + r * static_cast<size_t>(info.pitch), w, out + r * w,
                        out + w * h + r * (w / 2), out + w * h + (w / 2) * h + r * (w / 2));
    }
}

void copy_plane(const uint8_t* plane, size_t pitch, size_t width, size_t first, size_t end,
                uint8_t* out) {
    for (size_t r = first; r < end; ++r) std::memcpy(out + r * width, plane + r * pitch, width);
}

void reorder_yv12(const uint8_t* frame, const ClipInfo& info, const FormatInfo&, const Y4mTags&,
                  size_t first, size_t end, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const size_t pitch = static_cast<size_t>(info.pitch);
    const uint8_t* v_plane = frame + h * pitch;
    const uint8_t* u_plane = v_plane + (h * pitch) / 4;
    copy_plane(frame, pitch, w, first, end, out);
    copy_plane(u_plane, pitch / 2, w / 2, first / 2, end / 2, out + w * h);
    copy_plane(v_plane, pitch / 2, w / 2, first / 2, end / 2, out + w * h + (w / 2) * (h / 2));
}

void widen_yc48(const uint8_t* frame, const ClipInfo& info, const FormatInfo&, const Y4mTags& tags,
                size_t first, size_t end, uint8_t* out) {
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const size_t plane = w * h * 2;
    const Y4mRowKernels& rows = y4m_rows();
    if (tags.chroma == ChromaSampling::C422) {
        const auto convert_row = tags.depth == SampleDepth::Bits10   ? rows.yc48_to_10bit_422
                                 : tags.depth == SampleDepth::Bits12 ? rows.yc48_to_12bit_422
                                 : tags.depth == SampleDepth::Bits16 ? rows.yc48_to_16bit_422
                                                                     : rows.widen_yc48_422;
        const size_t chroma_row = (w + 1) / 2 * 2, chroma_plane = chroma_row * h;
        uint8_t* cb = out + w * h * 2;
        for (size_t r = first; r < end; ++r) {
            convert_row(frame + r * static_cast<size_t>(info.pitch), w, out + r * w * 2,
                        cb + r * chroma_row, cb + chroma_plane + r * chroma_row);
        }
        return;
    }
    const auto convert_row = tags.depth == SampleDepth::Bits10   ? rows.yc48_to_10bit
                             : tags.depth == SampleDepth::Bits12 ? rows.yc48_to_12bit
                             : tags.depth == SampleDepth::Bits16 ? rows.yc48_to_16bit
                                                                 : rows.widen_yc48;
    for (size_t r = first; r < end; ++r) {
        uint8_t* y = out + r * w * 2;
        convert_row(frame + r * static_cast<size_t>(info.pitch), w, y, y + plane, y + 2 * plane);
    }
}

// Asks for a row's lines ahead of its conversion. The editor's RGB rows lie
// bottom-up, so rgb24 is read a row at a time backwards, a walk the hardware
// prefetcher does not follow from one row to the next. Into the second-level
// cache (locality 2): a whole row asked for into the first level at once
// holds up the conversion's own loads.
void prefetch_row(const uint8_t* row, size_t bytes) {
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(row + offset, 0, 2);
}

void rgb_to_444(const uint8_t* frame, const ClipInfo& info, const FormatInfo& format,
                const Y4mTags& tags, size_t first, size_t end, uint8_t* out) {
    const bool bottom_up = format.rows_bottom_up;
    const size_t w = static_cast<size_t>(info.width), h = static_cast<size_t>(info.height);
    const size_t plane = w * h;
    const size_t pitch = static_cast<size_t>(info.pitch);
    const Y4mRowKernels& rows = y4m_rows();
    const auto convert_row = tags.matrix == RgbMatrix::Bt709 ? rows.rgb709_to_444 : rows.rgb_to_444;
    for (size_t r = first; r < end; ++r) {
        const size_t source_row = bottom_up ? h - 1 - r : r;
        if (bottom_up && r + 1 < end) prefetch_row(frame + (source_row - 1) * pitch, w * 3);
        uint8_t* y = out + r * w;
        convert_row(frame + source_row * pitch, w, y, y + plane, y + 2 * plane);
    }
}

// What the writer does for each kind of Y4mMapping a format's row names: the
// bytes of a frame of `pixels` pixels, the conversion of its rows, and what
// it makes of them in words for the usage. A new mapping is one entry here
// (and its row kernel in convert/y4m_rows_body.h).
struct MappingEntry {
    Y4mMapping mapping;
    size_t (*frame_size)(size_t pixels);
    void (*convert_rows)(const uint8_t* frame, const ClipInfo& info, const FormatInfo& format,
                         const Y4mTags& tags, size_t first, size_t end, uint8_t* out);
    const char* text;
};

constexpr MappingEntry MAPPINGS[] = {
    {Y4mMapping::SplitPacked422, [](size_t pixels) { return pixels * 2; }, split_yuy2,
     "8-bit 4:2:2 (C422), the source's own matrix (the editor's is BT.601)"},
    {Y4mMapping::ReorderPlanar420, [](size_t pixels) { return pixels + 2 * (pixels / 4); },
     reorder_yv12, "8-bit 4:2:0 (C420mpeg2) in Y, U, V order, the source's matrix"},
    {Y4mMapping::Widen444p16, [](size_t pixels) { return pixels * 6; }, widen_yc48,
     "16-bit 4:4:4 (C444p16), limited range (Y 0..4096 to 4096..60160, Cb and Cr "
     "-2048..2048 to 4096..61440), the source's matrix; YC48's precision, every value a code "
     "of its own; from a source of 8, 10 or 12 bits its own codes with zero low bits, which "
     "x265, x264 and ffmpeg reduce to that depth exactly"},
    {Y4mMapping::RgbTo444, [](size_t pixels) { return pixels * 3; }, rgb_to_444,
     "8-bit 4:4:4 (C444) by the --matrix matrix"},
};

// The entry for `mapping`; null for a mapping it lacks.
constexpr const MappingEntry* find_mapping(Y4mMapping mapping) {
    for (const MappingEntry& entry : MAPPINGS) {
        if (entry.mapping == mapping) return &entry;
    }
    return nullptr;
}

// Every row of the format table names a mapping of this table.
static_assert(std::all_of(std::begin(FORMAT_TABLE), std::end(FORMAT_TABLE),
                          [](const FormatInfo& row) {
                              return find_mapping(row.y4m_mapping) != nullptr;
                          }));

}  // namespace

Y4mWriter::Y4mWriter(int32_t format, const ClipInfo& info, Y4mTags tags)
    : format_(*find_format(format)), info_(info), tags_(tags) {}

char Y4mWriter::interlacing() const {
    switch (tags_.field_order) {
        case FieldOrder::FormatDefault:
            return format_.y4m_interlacing;
        case FieldOrder::Progressive:
            return 'p';
        case FieldOrder::TopFieldFirst:
            return 't';
        case FieldOrder::BottomFieldFirst:
            return 'b';
    }
    return 'p';
}

std::string Y4mWriter::colour_tag() const {
    if (format_.y4m_mapping == Y4mMapping::Widen444p16) {
        const std::string sampling = tags_.chroma == ChromaSampling::C422 ? "C422" : "C444";
        if (tags_.depth == SampleDepth::Bits10) return sampling + "p10";
        if (tags_.depth == SampleDepth::Bits12) return sampling + "p12";
        return sampling + "p16";
    }
    return format_.y4m_colour;
}

std::string Y4mWriter::stream_header() const {
    return "YUV4MPEG2 W" + std::to_string(info_.width) + " H" + std::to_string(info_.height) +
           " F" + std::to_string(info_.rate) + ":" + std::to_string(info_.scale) + " I" +
           interlacing() + " A1:1 " + colour_tag() + " XCOLORRANGE=LIMITED\n";
}

size_t Y4mWriter::frame_size() const {
    const size_t pixels = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height);
    if (format_.y4m_mapping == Y4mMapping::Widen444p16 && tags_.chroma == ChromaSampling::C422)
        return (pixels + 2 * ((static_cast<size_t>(info_.width) + 1) / 2) *
                             static_cast<size_t>(info_.height)) *
               2;
    return find_mapping(format_.y4m_mapping)->frame_size(pixels);
}

size_t Y4mWriter::split_row() const {
    // Even, so that a 4:2:0 frame's halves own whole chroma rows.
    return static_cast<size_t>(info_.height) / 4 * 2;
}

void Y4mWriter::convert(const uint8_t* frame, uint8_t* out) const {
    convert_rows(frame, out, 0, static_cast<size_t>(info_.height));
}

void Y4mWriter::convert_rows(const uint8_t* frame, uint8_t* out, size_t first, size_t end) const {
    find_mapping(format_.y4m_mapping)->convert_rows(frame, info_, format_, tags_, first, end, out);
}

const char* y4m_mapping_text(Y4mMapping mapping) {
    const MappingEntry* entry = find_mapping(mapping);
    return entry != nullptr ? entry->text : "";
}
