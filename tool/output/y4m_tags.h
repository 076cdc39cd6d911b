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

struct Y4mTags {
    FieldOrder field_order = FieldOrder::FormatDefault;
    RgbMatrix matrix = RgbMatrix::Bt601;
};
