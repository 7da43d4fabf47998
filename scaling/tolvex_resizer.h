// The scaling engine: fills an already allocated destination bitmap from a source bitmap of
// another size. It never allocates, frees or keeps a bitmap, and returns nothing: a pair it
// cannot scale safely leaves the destination untouched. Memory that a pass works in and cannot
// have stops the call without an exception, the destination then perhaps partly written (the
// ScaleControl form of ResizeBitmap, scale_image.h, reports it as kOutOfMemory).
//
// What the three functions need of the bitmaps (each call checks before it touches a byte):
// - Both bitmaps exist and have their blocks (Bits() is not null).
// - Extents are taken from the bounds as floats, right - left + 1 and bottom - top + 1; they
//   may be fractional, must be finite and not negative, and the destination's positive. Loops
//   run over each extent rounded up; counts, ratios and sample positions must stay within
//   2^24, where floats still count whole numbers.
// - The destination is always written as ceil(width) x ceil(height) packed 32-bit pixels,
//   bytes blue, green, red, alpha, from the start of its block, whatever its colour space: a
//   B_RGB32 or B_RGBA32 BBitmap made with those bounds holds exactly that.
// - The source's pixels are of its colour space: 4 bytes (B_RGB32, B_RGBA32) or a 1-byte
//   palette index (B_CMAP8); other spaces are refused. Source row r starts at pixel
//   trunc(r x width) of its block, the product exact, and is read for ceil(width) pixels: at a
//   whole-number width the rows are packed, width pixels each; at a fractional one they
//   overlap (width 2.5: rows start at pixels 0, 2, 5, 7, ..., each read for 3 pixels). The
//   block must hold ceil(width) x ceil(height) pixels, which covers every row so read.
// - A palette source is turned into colours through the main screen's palette (BScreen, see
//   ScreenPalette.h); B_TRANSPARENT_8_BIT becomes alpha 0, every other index alpha 255.
// Threads: calls may run at once from several threads, each writing its own destination (a
// source may be shared, as long as no call writes it); each call spreads its rows over the
// cores itself (tolvex_engine.h sets how many, process-wide, best before the first call).
//
// Arithmetic contract (every result is exact to the last bit under these rules):
// - Extents, ratios, row and column counters, sample and footprint positions, their floors,
//   the vertical fractions, the edge weights and the reduction's weight total are 32-bit
//   floats, rounded when they are formed from the 32-bit values their formulas name.
// - Every other product and sum, up to each channel's sum and quotient, is a double and is
//   rounded only when the channel becomes a byte: trunc(value + 0.5).
// - Float-to-integer conversions truncate toward zero; sums are added in the documented order;
//   nothing is fused into a multiply-add (the engine is built with -ffp-contract=off).
#ifndef TOLVEX_RESIZER_H
#define TOLVEX_RESIZER_H

#include "Bitmap.h"

// Scales source into destination, whatever their sizes: enlarges when the destination's span
// (right - left, or bottom - top, taken exactly) is greater than the source's along either
// axis, and reduces otherwise, the same size included. Reads nothing but the two bounds to
// choose; the chosen function then needs what it says below.
void ResizeBitmap(BBitmap* source, BBitmap* destination);

// Area-average reduction: each destination pixel is the mean of the source area it covers,
// source width / destination width by source height / destination height pixels from the
// top-left corner on. Whole pixels weigh 1, pixels cut by the area's edges the fraction
// covered (fractions not above 1e-7 are left out), and samples past the source count as
// transparent black that keeps its weight. The four channels are averaged independently, a
// B_RGB32 source's fourth byte included. Takes B_RGB32, B_RGBA32 and B_CMAP8 sources.
void DecreaseBitmap(BBitmap* source, BBitmap* destination);

// Corner-aligned bilinear enlargement: destination pixel (x, y) samples the source at x and
// y times (source right + 1) / destination width (and the same for height), with no
// half-pixel offset, and blends the pixel there with its right, lower and lower-right
// neighbours; neighbours past the source's last column or row are transparent black, so the
// image shades toward it along its right and bottom edges. A B_CMAP8 source is measured from
// (0, 0) on both bitmaps (right + 1 and bottom + 1 are its extents). Equal bounds with equal
// colour spaces give a byte copy of the source's block instead.
void IncreaseBitmap(BBitmap* source, BBitmap* destination);

#endif
