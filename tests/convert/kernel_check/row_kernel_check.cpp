// Each build of the YUV4MPEG2 row kernels against the plain build: inputs
// that end against a guard page, outputs that end against one with bytes
// before them that must stay as they were, every width from 1 to 70 and the
// wide ones with odd tails.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/cpu_features.h"
#include "convert/y4m_input_rows.h"
#include "convert/y4m_rows.h"
#include "guarded_memory.h"
#include "kernel_check.h"

namespace {

// A build must leave these bytes before each output row exactly as the plain build does.
constexpr size_t LEAD_BYTES = 64;  // compared before each output row

// Every width from 1 to 70 gives every short tail, and the wider ones sit on either side of 96,
// 128, 256 and 4096.
std::vector<size_t> widths() {
    std::vector<size_t> all;
    for (size_t width = 1; width <= 70; ++width) all.push_back(width);
    for (size_t width : {95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 1001, 1920, 4095, 4096})
        all.push_back(width);
    return all;
}

// One output plane of a row: LEAD_BYTES, then the row, ending against a guard.
struct OutputRow {
    GuardedArea area;
    // Alignment 1 makes the span exactly LEAD_BYTES plus the row, so the row's last byte lies
    // against the guard page and any write past it faults.
    explicit OutputRow(size_t bytes) : area(LEAD_BYTES + bytes, 1) {}
    uint8_t* row() const { return area.data() + LEAD_BYTES; }
};

// The inputs (each flush against a guard page) and sizes of one kernel call;
// `run` calls a build's kernel on them.
struct RowCall {
    std::vector<size_t> input_bytes;
    std::vector<size_t> output_bytes;
    std::function<void(const std::vector<uint8_t*>& in, const std::vector<uint8_t*>& out)> run;
};

// Runs the plain call and the build's call on the same inputs and outputs
// filled alike; true when every output byte (lead included) agrees.
bool same_outputs(const RowCall& plain, const RowCall& build, ByteStream& bytes) {
    // The areas are held through unique_ptr because GuardedArea cannot be copied, so the addresses
    // in `in` stay valid as the vector grows.
    std::vector<std::unique_ptr<GuardedArea>> inputs;
    std::vector<uint8_t*> in;
    for (size_t size : plain.input_bytes) {
        inputs.push_back(std::make_unique<GuardedArea>(size, 1));
        // Only the plain call's sizes are used, for both runs; the build's call is made for the
        // same width by check_build.
        bytes.fill(inputs.back()->data(), size);
        in.push_back(inputs.back()->data());
    }
    std::vector<std::unique_ptr<OutputRow>> expected, got;
    std::vector<uint8_t*> expected_rows, got_rows;
    for (size_t size : plain.output_bytes) {
        expected.push_back(std::make_unique<OutputRow>(size));
        got.push_back(std::make_unique<OutputRow>(size));
        // The whole area, lead included, gets random bytes, and got is copied from expected so
        // both runs start from identical output memory.
        bytes.fill(expected.back()->area.data(), expected.back()->area.span());
        std::memcpy(got.back()->area.data(), expected.back()->area.data(),
                    expected.back()->area.span());
        expected_rows.push_back(expected.back()->row());
        got_rows.push_back(got.back()->row());
    }
    plain.run(in, expected_rows);
    build.run(in, got_rows);
    // Comparing the full span covers the lead bytes as well as the row, so a stray write before
    // the row also counts as a difference.
    for (size_t k = 0; k < expected.size(); ++k) {
        if (std::memcmp(expected[k]->area.data(), got[k]->area.data(), expected[k]->area.span()) !=
            0)
            return false;
    }
    return true;
}

using OutputKernel = void (*)(const uint8_t*, size_t, uint8_t*, uint8_t*, uint8_t*);

RowCall output_call(OutputKernel kernel, size_t in_per_pixel, size_t out_per_pixel,
                    size_t out_divisor, size_t width) {
    // Example: split_yuy2 at width 8 reads 16 bytes and writes planes of 8, 4 and 4; integer
    // division floors, so at odd widths the halved planes lose a byte, which is why check_build
    // skips odd widths for that kernel.
    const size_t planes[3] = {width * out_per_pixel, width * out_per_pixel / out_divisor,
                              width * out_per_pixel / out_divisor};
    return {{width * in_per_pixel},
            {planes[0], planes[1], planes[2]},
            [=](const std::vector<uint8_t*>& in, const std::vector<uint8_t*>& out) {
                kernel(in[0], width, out[0], out[1], out[2]);
            }};
}

RowCall input_call(Y4mInputRow kernel, bool full, size_t out_per_pixel, size_t width) {
    // Halved chroma rounds up: width 5 reads 5 luma bytes and 3 bytes of each chroma plane; full
    // chroma reads 5 of each.
    const size_t chroma = full ? width : (width + 1) / 2;
    return {{width, chroma, chroma},
            {width * out_per_pixel},
            [=](const std::vector<uint8_t*>& in, const std::vector<uint8_t*>& out) {
                kernel(in[0], in[1], in[2], width, out[0]);
            }};
}

// `make` builds a fresh RowCall for each width, so the sizes and the captured kernel are set per
// width.
struct NamedCall {
    const char* name;
    std::function<RowCall(size_t width)> make;
};

void check_build(const char* family, const char* build, const std::vector<NamedCall>& plain,
                 const std::vector<NamedCall>& calls, ByteStream& bytes, CheckTally& tally) {
    int compared = 0;
    // The plain and build call lists are paired by index, so both must come from the same list
    // function in the same order.
    for (size_t k = 0; k < calls.size(); ++k) {
        for (size_t width : widths()) {
            if (std::strcmp(calls[k].name, "split_yuy2") == 0 && width % 2 != 0) continue;
            ++compared;
            ++tally.compared;
            // Each width compared counts in the tally whether it passes or fails; a build that
            // compares nothing is reported as FAIL and counted as a failure.
            if (!same_outputs(plain[k].make(width), calls[k].make(width), bytes)) {
                std::printf("FAIL %s %s %s: differs from the plain build at width %zu\n", family,
                            build, calls[k].name, width);
                ++tally.failures;
            }
        }
    }
    std::printf("%-4s %s %s: %d rows equal to the plain build\n", compared > 0 ? "ok" : "FAIL",
                family, build, compared);
    if (compared == 0) ++tally.failures;
}

std::vector<NamedCall> output_calls(const Y4mRowKernels& k) {
    // The lambdas capture the kernel table by reference, so the table passed in must outlive the
    // returned calls.
    return {
        {"split_yuy2", [&k](size_t w) { return output_call(k.split_yuy2, 2, 1, 2, w); }},
        {"widen_yc48", [&k](size_t w) { return output_call(k.widen_yc48, 6, 2, 1, w); }},
        {"rgb_to_444", [&k](size_t w) { return output_call(k.rgb_to_444, 3, 1, 1, w); }},
        {"rgb709_to_444", [&k](size_t w) { return output_call(k.rgb709_to_444, 3, 1, 1, w); }},
    };
}

std::vector<NamedCall> input_calls(const Y4mInputRows& k) {
    return {
        {"yuy2_from_halved",
         [&k](size_t w) { return input_call(k.yuy2_from_halved, false, 2, w); }},
        {"yuy2_from_full", [&k](size_t w) { return input_call(k.yuy2_from_full, true, 2, w); }},
        {"yc48_from_halved",
         [&k](size_t w) { return input_call(k.yc48_from_halved, false, 6, w); }},
        {"yc48_from_full", [&k](size_t w) { return input_call(k.yc48_from_full, true, 6, w); }},
        {"rgb_from_halved", [&k](size_t w) { return input_call(k.rgb_from_halved, false, 3, w); }},
        {"rgb_from_full", [&k](size_t w) { return input_call(k.rgb_from_full, true, 3, w); }},
    };
}

void skip(const char* family, const char* build) {
    std::printf("skip %s %s: not allowed on this processor or by %s\n", family, build,
                CPU_ENVIRONMENT_VARIABLE);
}

}  // namespace

void check_row_kernels(uint64_t seed, CheckTally& tally) {
    // One ByteStream serves every build in turn, so the bytes each comparison sees depend on the
    // seed and on the order of the entries.
    ByteStream bytes(seed);
    const std::vector<NamedCall> plain_output = output_calls(plain_y4m_rows());
    for (const Y4mRowsEntry& entry : y4m_rows_entries()) {
        // A build the processor or the environment setting does not allow is reported and skipped,
        // not counted as a failure.
        if (!cpu_allows(entry.features)) {
            skip("y4m_rows", entry.name);
            continue;
        }
        check_build("y4m_rows", entry.name, plain_output, output_calls(*entry.kernels), bytes,
                    tally);
    }
    const std::vector<NamedCall> plain_input = input_calls(plain_y4m_input_rows());
    for (const Y4mInputRowsEntry& entry : y4m_input_rows_entries()) {
        if (!cpu_allows(entry.features)) {
            skip("y4m_input_rows", entry.name);
            continue;
        }
        check_build("y4m_input_rows", entry.name, plain_input, input_calls(*entry.kernels), bytes,
                    tally);
    }
}
