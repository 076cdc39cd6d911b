// Every converter that writes a host frame into a slot, side by side: the
// plain C twins, the MMX, SSE2 and AVX2 kernels. Each family lives in its own
// source file, built with its own instruction-set flags; kernel_registry.h
// says which geometry each accepts and which instruction sets it needs.
#pragma once

#include <cstdint>

// destination: the slot's first byte. source: the host frame.
// bytes_per_pixel: of the host frame. height, width: rows and pixels per row.
// src_stride: host row distance in pixels. pitch: slot row distance in bytes.
// Never throws; writes only the destination rows it is meant to write.
typedef void (*Converter)(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                          int32_t height, int32_t width, int32_t src_stride, int32_t pitch);

// The part of a conversion that one band of rows makes: row pairs
// [first_pair, end_pair) of the frame, that is slot rows 2 * first_pair up to
// 2 * end_pair with the chroma rows first_pair to end_pair, and an odd last
// row with the band that ends at height / 2. The other arguments are the
// whole frame's, so the chroma filter reads its neighbours across the band's
// edges as the whole-frame converter does: the bands together write the same
// bytes. The row copies need none, a band of them being a smaller frame.
typedef void (*BandConverter)(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                              int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                              int32_t first_pair, int32_t end_pair);

// ---- Row copies (any geometry) ----
void copy_rows(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel, int32_t height,
               int32_t width, int32_t src_stride, int32_t pitch);
void copy_rows_flipped(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                       int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void convert_nothing(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                     int32_t height, int32_t width, int32_t src_stride, int32_t pitch);

// ---- Row copies in 16-byte blocks (every address and length a multiple of 16) ----
void copy_rows_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void copy_rows_flipped_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
// Moves the first length - length % 16 bytes; both addresses 16-byte aligned.
void copy_block_sse2(const uint8_t* source, uint32_t length, uint8_t* destination);

// ---- Row copies in 32-byte blocks (any geometry, any alignment; AVX2) ----
void copy_rows_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                    int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void copy_rows_flipped_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch);

// ---- YUY2 to YV12 (Y plane, then V, then U) ----
void yuy2_to_yv12(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                  int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_band(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                       int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                       int32_t first_pair, int32_t end_pair);
void yuy2_to_yv12_interlaced(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                             int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_interlaced_band(uint8_t* destination, const uint8_t* source,
                                  int32_t bytes_per_pixel, int32_t height, int32_t width,
                                  int32_t src_stride, int32_t pitch, int32_t first_pair,
                                  int32_t end_pair);
// Width a multiple of 8, else nothing is written; leave the MMX state empty.
void yuy2_to_yv12_mmx(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                      int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_band_mmx(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                           int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                           int32_t first_pair, int32_t end_pair);
void yuy2_to_yv12_interlaced_mmx(uint8_t* destination, const uint8_t* source,
                                 int32_t bytes_per_pixel, int32_t height, int32_t width,
                                 int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_interlaced_band_mmx(uint8_t* destination, const uint8_t* source,
                                      int32_t bytes_per_pixel, int32_t height, int32_t width,
                                      int32_t src_stride, int32_t pitch, int32_t first_pair,
                                      int32_t end_pair);
// Width a multiple of 16, else nothing is written; rows 16-byte aligned.
void yuy2_to_yv12_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                       int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_band_sse2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                            int32_t first_pair, int32_t end_pair);
void yuy2_to_yv12_interlaced_sse2(uint8_t* destination, const uint8_t* source,
                                  int32_t bytes_per_pixel, int32_t height, int32_t width,
                                  int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_interlaced_band_sse2(uint8_t* destination, const uint8_t* source,
                                       int32_t bytes_per_pixel, int32_t height, int32_t width,
                                       int32_t src_stride, int32_t pitch, int32_t first_pair,
                                       int32_t end_pair);
// Any width and alignment, 32 pixels a step and the rest one at a time (AVX2).
void yuy2_to_yv12_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                       int32_t height, int32_t width, int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_band_avx2(uint8_t* destination, const uint8_t* source, int32_t bytes_per_pixel,
                            int32_t height, int32_t width, int32_t src_stride, int32_t pitch,
                            int32_t first_pair, int32_t end_pair);
void yuy2_to_yv12_interlaced_avx2(uint8_t* destination, const uint8_t* source,
                                  int32_t bytes_per_pixel, int32_t height, int32_t width,
                                  int32_t src_stride, int32_t pitch);
void yuy2_to_yv12_interlaced_band_avx2(uint8_t* destination, const uint8_t* source,
                                       int32_t bytes_per_pixel, int32_t height, int32_t width,
                                       int32_t src_stride, int32_t pitch, int32_t first_pair,
                                       int32_t end_pair);
