// Each converter entry against its family's plain converter: the same source
// and the same slot bytes before, the same slot bytes after (padding, guard
// bytes and the chroma planes included), over every geometry of the table
// the entry accepts, with source rows against guard pages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/format_table.h"
#include "convert/cpu_features.h"
#include "convert/kernel_registry.h"
#include "guarded_memory.h"
#include "kernel_check.h"

namespace {

// Widths 1 to 4096: every width up to 130, so that the row bytes leave every
// remainder after the 32-, 64- and 128-byte blocks a kernel moves (at 3 bytes
// a pixel, every remainder modulo 128 occurs), then wide rows with odd tails.
std::vector<int32_t> widths() {
    std::vector<int32_t> all;
    for (int32_t width = 1; width <= 130; ++width) all.push_back(width);
    for (int32_t width :
         {255, 256, 257, 513, 720, 1000, 1001, 1024, 1280, 1920, 1921, 2047, 2048, 4095, 4096})
        all.push_back(width);
    return all;
}

constexpr int32_t COPY_HEIGHTS[] = {1, 2, 5};
// Formats with chroma planes: field taps change with the height modulo 4; odd
// heights leave a luma row alone.
constexpr int32_t PLANE_HEIGHTS[] = {1, 2, 3, 4, 6, 8, 10};

enum class Padding { NONE, TO_SIXTEEN, ODD, WIDE };
constexpr Padding PADDINGS[] = {Padding::NONE, Padding::TO_SIXTEEN, Padding::ODD, Padding::WIDE};

enum class SourceLayout { CONTIGUOUS, ROWS_FLUSH_END, ROWS_FLUSH_START };
constexpr SourceLayout LAYOUTS[] = {SourceLayout::CONTIGUOUS, SourceLayout::ROWS_FLUSH_END,
                                    SourceLayout::ROWS_FLUSH_START};
const char* name_of(SourceLayout layout) {
    switch (layout) {
        case SourceLayout::CONTIGUOUS:
            return "contiguous";
        case SourceLayout::ROWS_FLUSH_END:
            return "rows-flush-end";
        case SourceLayout::ROWS_FLUSH_START:
            return "rows-flush-start";
    }
    return "?";
}

// The rows of FORMAT_TABLE a family serves, one for each way they lay out
// the host frame and the slot (pixel size, slot bytes a pixel, size rule).
// A row copy is checked at the pixel size of every row copied as it is, so
// the flipped copy is checked at 2 and 6 bytes as well as at 3.
std::vector<const FormatInfo*> shapes_of(const ConverterFamily& family) {
    const auto serves = [&](const FormatInfo& row) {
        return row.slot_conversion == family.conversion;
    };
    const auto copied = [](const FormatInfo& row) {
        return row.size_rule == SizeRule::Rows && row.pitch_unit == row.bytes_per_pixel;
    };
    const bool copies =
        std::any_of(std::begin(FORMAT_TABLE), std::end(FORMAT_TABLE),
                    [&](const FormatInfo& row) { return serves(row) && copied(row); });
    std::vector<const FormatInfo*> shapes;
    for (const FormatInfo& row : FORMAT_TABLE) {
        if (!serves(row) && !(copies && copied(row))) continue;
        const bool seen = std::any_of(shapes.begin(), shapes.end(), [&](const FormatInfo* shape) {
            return shape->bytes_per_pixel == row.bytes_per_pixel &&
                   shape->pitch_unit == row.pitch_unit && shape->size_rule == row.size_rule;
        });
        if (!seen) shapes.push_back(&row);
    }
    return shapes;
}

bool has_chroma_planes(const FormatInfo& shape) {
    return shape.size_rule == SizeRule::RowsAndChromaPlanes;
}

int32_t pitch_for(int32_t row_bytes, Padding padding, bool even) {
    int32_t pitch = row_bytes;
    switch (padding) {
        case Padding::NONE:
            break;
        case Padding::TO_SIXTEEN:
            pitch = (row_bytes + 15) / 16 * 16;
            break;
        case Padding::ODD:
            pitch = row_bytes + 7;
            break;
        case Padding::WIDE:
            pitch = row_bytes + 64;
            break;
    }
    if (even && pitch % 2 != 0) ++pitch;
    return pitch;
}

struct Case {
    int32_t bytes_per_pixel;
    int32_t width;
    int32_t height;
    int32_t pitch;
    SourceLayout layout;
};

size_t slot_bytes(const FormatInfo& shape, int32_t height, int32_t pitch) {
    const size_t frame =
        frame_bytes_in_slot(shape, static_cast<uint64_t>(pitch), static_cast<uint64_t>(height));
    return has_chroma_planes(shape) ? frame + 16 : frame;
}

// The memory of every case of one width, pixel size and layout: the source
// rows of the tallest case, filled once, and two slots as large as the largest.
struct CaseMemory {
    size_t row_bytes;
    int32_t max_height;
    SourceLayout layout;
    GuardedRows rows;
    GuardedArea expected;
    GuardedArea got;
    std::vector<uint8_t> before;

    CaseMemory(size_t row_bytes_, int32_t max_height_, size_t unit, SourceLayout layout_,
               size_t max_slot)
        : row_bytes(row_bytes_),
          max_height(max_height_),
          layout(layout_),
          rows(layout_ == SourceLayout::CONTIGUOUS ? 1 : static_cast<size_t>(max_height_),
               layout_ == SourceLayout::CONTIGUOUS ? row_bytes_ * static_cast<size_t>(max_height_)
                                                   : row_bytes_,
               unit,
               layout_ == SourceLayout::ROWS_FLUSH_START ? RowPlacement::FLUSH_START
                                                         : RowPlacement::FLUSH_END),
          expected(max_slot, 64),
          got(max_slot, 64) {}

    bool ok() const { return rows.ok() && expected.ok() && got.ok(); }
    void fill(ByteStream& bytes) {
        if (layout == SourceLayout::CONTIGUOUS) {
            bytes.fill(rows.row(0), row_bytes * static_cast<size_t>(max_height));
        } else {
            for (int32_t r = 0; r < max_height; ++r)
                bytes.fill(rows.row(static_cast<size_t>(r)), row_bytes);
        }
    }
    // The first row of a frame of `height` rows: contiguous frames end
    // against the guard page whatever their height.
    const uint8_t* source(int32_t height) const {
        if (layout != SourceLayout::CONTIGUOUS) return rows.row(0);
        return rows.row(0) + static_cast<size_t>(max_height - height) * row_bytes;
    }
    int32_t src_stride(int32_t width, int32_t bytes_per_pixel) const {
        return layout == SourceLayout::CONTIGUOUS
                   ? width
                   : static_cast<int32_t>(rows.distance() / static_cast<size_t>(bytes_per_pixel));
    }
};

void report(const ConverterFamily& family, const char* kernel, const Case& c, size_t at,
            const char* what) {
    std::printf("FAIL %s %s: %s, bpp %d width %d height %d pitch %d source %s (byte %zu)\n",
                family.name, kernel, what, c.bytes_per_pixel, c.width, c.height, c.pitch,
                name_of(c.layout), at);
}

// Runs the plain converter and every entry in `entries` that accepts the case.
void check_case(const ConverterFamily& family, const std::vector<const ConverterEntry*>& entries,
                const FormatInfo& shape, const Case& c, CaseMemory& memory, ByteStream& bytes,
                std::vector<int>& counts, CheckTally& tally) {
    const uint8_t* source = memory.source(c.height);
    const int32_t src_stride = memory.src_stride(c.width, c.bytes_per_pixel);
    const ConverterGeometry geometry = {
        c.width, static_cast<uint32_t>(shape.pitch_unit) * static_cast<uint32_t>(c.width), c.pitch};
    const bool aligned_frame =
        reinterpret_cast<uintptr_t>(source) % 16 == 0 &&
        (static_cast<size_t>(src_stride) * static_cast<size_t>(c.bytes_per_pixel)) % 16 == 0;
    std::vector<size_t> accepting;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (converter_accepts(*entries[k], geometry, aligned_frame)) accepting.push_back(k);
    }
    if (accepting.empty()) return;

    const size_t slot = slot_bytes(shape, c.height, c.pitch);
    uint8_t* expected = memory.expected.place(slot);
    bytes.fill(expected, memory.expected.span());
    memory.before.assign(expected, expected + memory.expected.span());
    family.plain(expected, source, c.bytes_per_pixel, c.height, c.width, src_stride, c.pitch);
    for (size_t k : accepting) {
        uint8_t* got = memory.got.place(slot);
        std::memcpy(got, memory.before.data(), memory.before.size());
        entries[k]->convert(got, source, c.bytes_per_pixel, c.height, c.width, src_stride, c.pitch);
        ++tally.compared;
        ++counts[k];
        if (std::memcmp(got, expected, memory.got.span()) != 0) {
            size_t at = 0;
            while (got[at] == expected[at]) ++at;
            report(family, entries[k]->name, c, at, "differs from the plain converter");
            ++tally.failures;
        }
    }
}

void check_family(const ConverterFamily& family, ByteStream& bytes, CheckTally& tally) {
    std::vector<const ConverterEntry*> entries;
    for (const ConverterEntry& entry : family.entries) {
        if (cpu_allows(entry.features)) {
            entries.push_back(&entry);
        } else {
            std::printf("skip %s %s: not allowed on this processor or by %s\n", family.name,
                        entry.name, CPU_ENVIRONMENT_VARIABLE);
        }
    }
    std::vector<int> counts(entries.size(), 0);
    const std::vector<const FormatInfo*> shapes = shapes_of(family);
    if (shapes.empty()) {
        std::printf("FAIL %s: no row of the format table converts with it\n", family.name);
        ++tally.failures;
    }
    for (const FormatInfo* shape : shapes) {
        const bool planes = has_chroma_planes(*shape);
        const std::vector<int32_t> heights =
            planes ? std::vector<int32_t>(std::begin(PLANE_HEIGHTS), std::end(PLANE_HEIGHTS))
                   : std::vector<int32_t>(std::begin(COPY_HEIGHTS), std::end(COPY_HEIGHTS));
        const int32_t max_height = *std::max_element(heights.begin(), heights.end());
        const int32_t bytes_per_pixel = shape->bytes_per_pixel;
        for (int32_t width : widths()) {
            const int32_t row_bytes = shape->pitch_unit * width;
            const size_t max_slot =
                slot_bytes(*shape, max_height, pitch_for(row_bytes, Padding::WIDE, planes));
            for (SourceLayout layout : LAYOUTS) {
                CaseMemory memory(static_cast<size_t>(bytes_per_pixel) * width, max_height,
                                  static_cast<size_t>(bytes_per_pixel), layout, max_slot);
                if (!memory.ok()) {
                    std::printf("FAIL %s: no memory for width %d\n", family.name, width);
                    ++tally.failures;
                    continue;
                }
                memory.fill(bytes);
                for (int32_t height : heights) {
                    for (Padding padding : PADDINGS) {
                        const int32_t pitch = pitch_for(row_bytes, padding, planes);
                        const Case c{bytes_per_pixel, width, height, pitch, layout};
                        check_case(family, entries, *shape, c, memory, bytes, counts, tally);
                    }
                }
            }
        }
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        std::printf("%-4s %s %s: %d geometries equal to %s\n", counts[k] > 0 ? "ok" : "FAIL",
                    family.name, entries[k]->name, counts[k], family.plain_name);
        if (counts[k] == 0) ++tally.failures;
    }
}

}  // namespace

void check_converters(uint64_t seed, CheckTally& tally) {
    ByteStream bytes(seed);
    for (const ConverterFamily& family : converter_families()) check_family(family, bytes, tally);
}
