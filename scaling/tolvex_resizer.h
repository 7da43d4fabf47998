// The scaling engine: fills an already allocated destination bitmap from a source bitmap of
// another size. It never allocates, frees or keeps a bitmap, and returns nothing: a pair it
// cannot scale safely leaves the destination untouched.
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

#include <Bitmap.h>

// Enlarges when the destination's span (right - left, bottom - top) is greater than the
// source's along either axis, and reduces otherwise; reads nothing but the two bounds.
void ResizeBitmap(BBitmap* source, BBitmap* destination);

// Area-average reduction: each destination pixel is the weighted mean of the source area
// it covers, corner-aligned, with samples past the source counted as transparent black.
// Takes B_RGB32, B_RGBA32 and B_CMAP8 sources (the latter through the screen's palette);
// writes 32-bit pixels, ceil(dw) by ceil(dh) of them, dw and dh the destination's extents.
void DecreaseBitmap(BBitmap* source, BBitmap* destination);

// Corner-aligned bilinear enlargement of B_RGB32, B_RGBA32 and B_CMAP8 sources, neighbours
// past the source's last column or row counted as transparent black. Equal bounds and equal
// colour spaces give a byte copy. Writes 32-bit pixels.
void IncreaseBitmap(BBitmap* source, BBitmap* destination);

#endif
