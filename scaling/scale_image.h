// The engine on plain pixel buffers: one source plane, one destination plane, the float
// extents that the arithmetic runs on, and how the call may be controlled (edges, cancel).
// ResizeBitmap, DecreaseBitmap, IncreaseBitmap, the C interface, the Python module and the
// command all end here, so the extents, the choice between enlargement and reduction and the
// checks that keep every read and write inside the buffers are worked out in one place.
#ifndef TOLVEX_SCALE_IMAGE_H
#define TOLVEX_SCALE_IMAGE_H

#include "pass_limits.h"

#include <Bitmap.h>
#include <GraphicsDefs.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tolvex {

// What one source pixel is: four bytes, blue, green, red, alpha (each a channel of its own),
// or a one-byte index into a 256-entry palette.
enum class SourceLayout : uint8_t { kRgba32, kPalette8 };

// What a sample past the source's last column or row reads: the blank pixel (four zero bytes,
// the defined result, what the viewer shows), or the nearest pixel of the last column or row
// (positions, weights, order and rounding unchanged, so an opaque image stays opaque).
enum class Edges : uint8_t { kBlank, kExtend };

// Where source row r starts. kStride: r x stride bytes after first. kBitmapBlock: trunc(r x sw)
// pixels after first, the product exact, as in a bitmap's block, whose rows overlap when its
// width is fractional (stride unused).
enum class RowRule : uint8_t { kStride, kBitmapBlock };

struct SourcePlane {
	const uint8_t* first = nullptr;  // pixel (0, 0)
	uint32_t columns = 0;            // whole pixels readable in each row
	uint32_t rows = 0;               // rows readable
	size_t stride = 0;               // bytes from one row's start to the next (kStride)
	RowRule rowRule = RowRule::kStride;
	SourceLayout layout = SourceLayout::kRgba32;
	const rgb_color* palette = nullptr;  // 256 entries, for kPalette8
	uint8_t transparent = 0;             // the palette index that becomes alpha 0
};

// Always 32-bit pixels, blue, green, red, alpha.
struct DestinationPlane {
	uint8_t* first = nullptr;
	uint32_t columns = 0;
	uint32_t rows = 0;
	size_t stride = 0;  // bytes from one row's start to the next, at least columns x 4
};

// What is computed: the pass and its float extents and ratios, formed by the rules the bitmap
// functions follow. A plan fixes the destination's whole size, ceil(dw) x ceil(dh): size holds
// it, or 0 x 0 when the extents are outside the engine's limits (ScaleImage then refuses).
struct ScalePlan {
	Pass pass = Pass::kDecrease;
	PassExtents extents{};
	PassSize size;
};

// The plan for whole sizes from (0, 0): a width x height source to a columns x rows
// destination, enlarging when the destination is wider or taller, reducing otherwise. Sides
// run from 1 to 2^24.
ScalePlan PlanWholeSizes(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows);

// The plan for a source of width x height from (0, 0) to destination bounds (0, 0, right,
// bottom), which may be fractional (the viewer's zoomed copy): the bytes of ResizeBitmap on
// bitmaps with those bounds.
ScalePlan PlanToBounds(uint32_t width, uint32_t height, float right, float bottom);

// How a call runs. The defaults give the engine's defined bytes, uninterrupted.
struct ScaleControl {
	Edges edges = Edges::kBlank;
	// Read between bands of destination rows; once true, the call stops at the end of the
	// band it is in and reports kCancelled. Null: never cancelled.
	const std::atomic<bool>* cancel = nullptr;
};

enum class ScaleResult : uint8_t {
	kDone,       // every destination row written
	kRefused,    // nothing read or written: the plan or the planes fail the engine's limits
	kCancelled,  // stopped early; rows past the band in progress are untouched
	// Stopped early: memory that the pass works in could not be had. Rows may be partly
	// written; the call may be made again once memory is free.
	kOutOfMemory,
};

// Scales source into destination by plan. Checks everything before a byte is touched: the
// planes exist, the destination is ceil(dw) x ceil(dh) pixels, both buffers hold what the
// pass reads and writes, and every count stays within 2^24. The bytes are the same on every
// instruction set and thread count, and equal the reference's.
ScaleResult ScaleImage(const SourcePlane& source, const DestinationPlane& destination,
	const ScalePlan& plan, const ScaleControl& control = {});

// ResizeBitmap under control, for callers that must be able to stop a long call (a viewer
// that closes, a command interrupted): the same choice of pass and the same bytes, and a
// cancelled call leaves the rows past the band it was in untouched. kRefused where the plain
// ResizeBitmap would return without writing.
ScaleResult ResizeBitmap(BBitmap* source, BBitmap* destination, const ScaleControl& control);

}  // namespace tolvex

#endif
