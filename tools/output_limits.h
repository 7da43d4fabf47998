// The largest images each written format and the bitmap layer hold, checked before any work.
#ifndef TOLVEX_OUTPUT_LIMITS_H
#define TOLVEX_OUTPUT_LIMITS_H

#include "image_encoder.h"

#include <Rect.h>

#include <cstdint>
#include <string>

// A JPEG's frame header has 16-bit sides, and libjpeg-turbo refuses more than 65,500.
inline constexpr int64_t kLargestJpegSide = 65500;
// A WebP's header holds sides of 14 bits.
inline constexpr int64_t kLargestWebpSide = 16383;
// An AV1 frame's sides are 16-bit.
inline constexpr int64_t kLargestAvifSide = 65536;
// A PNG's header holds sides up to 2^31 - 1, libspng's default limits too (and TIFF's 32-bit
// sides more than that).
inline constexpr int64_t kLargestPngSide = 2147483647;
// The bitmap layer's sides are float extents, exact up to 2^24; its block has a 32-bit length.
inline constexpr int64_t kLargestBitmapSide = int64_t{1} << 24;
inline constexpr int64_t kLargestBitmapBytes = 2147483647;

// Whole pixels along each axis of a bitmap with these bounds, as the bitmap layer counts them
// (the extent right - left + 1 as a float, rounded up); 0 for an extent it cannot lay out.
struct PixelSize {
	int64_t width;
	int64_t height;
};
PixelSize PixelsOf(BRect bounds);

// "W x H", for messages.
std::string DescribeSize(PixelSize size);

// How the scaled image is held while it is written: whole, in one bitmap, or a band of rows at
// a time (streamed into a row encoder), which no bitmap's block length bounds.
enum class HeldAs { kBitmap, kRows };

// Why a 32-bit image of this size cannot be written in `format` (for example "too large for
// JPEG (at most 65500 pixels a side)"), or an empty string when it can. The engine's sides
// bound both ways of holding it; the bitmap's 2 GiB only a bitmap.
std::string WhyNotWritable(PixelSize size, ImageFormat format, HeldAs held = HeldAs::kBitmap);

#endif
