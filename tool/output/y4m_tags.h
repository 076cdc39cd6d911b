// What a YUV4MPEG2 stream of `vesk read` says about its pictures beyond their
// size and sampling, chosen by the user where the frames cannot tell.
#pragma once

// The interlacing tag: I followed by p, t or b.
enum class FieldOrder {
    FormatDefault,  // as the format's row says (yv12-interlaced top field first)
    Progressive,
    TopFieldFirst,
    BottomFieldFirst,
};

// The matrix the rgb24 mappings turn R, G, B into Y, Cb, Cr with; the YUV
// formats arrive as Y, Cb, Cr and keep the source's matrix.
enum class RgbMatrix { Bt601, Bt709 };

// The bits of each sample the 16-bit mapping (yc48) writes: the source's own
// codes in 16 bits, or the nearest codes of 10, 12 or 16 bits.
enum class SampleDepth { SourceCodes, Bits10, Bits12, Bits16 };

// The chroma the 16-bit mapping (yc48) writes: every pixel's (4:4:4), or
// every second pixel's (4:2:2), for frames made from a 4:2:2 source, whose
// odd pixels repeat their left neighbour's chroma.
enum class ChromaSampling { C444, C422 };

struct Y4mTags {
    FieldOrder field_order = FieldOrder::FormatDefault;
    RgbMatrix matrix = RgbMatrix::Bt601;
    SampleDepth depth = SampleDepth::SourceCodes;
    ChromaSampling chroma = ChromaSampling::C444;
};
