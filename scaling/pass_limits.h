// The float extents and ratios of a pass as the bitmap functions form them from bounds, the
// choice between enlargement and reduction, and the limits within which a pass is exact.
#ifndef TOLVEX_PASS_LIMITS_H
#define TOLVEX_PASS_LIMITS_H

#include <Rect.h>

#include <cmath>
#include <cstdint>

namespace tolvex {

// The float extents and ratios of one pass, as the algorithm forms them.
struct PassExtents {
	float sw, sh;  // source extents that samples are tested against
	float dw, dh;  // destination extents that the loops count through
	float kx, ky;  // ratios that turn destination counters into source positions
};

// The whole numbers of destination columns and rows that the loops write.
struct PassSize {
	uint32_t columns = 0;
	uint32_t rows = 0;
};

enum class Pass : uint8_t { kDecrease, kIncrease };

// Enlargement when the destination's span (right - left, or bottom - top, taken exactly) is
// greater than the source's along either axis; reduction otherwise, the same size included.
// first and last are the bounds' members of one axis.
bool SpanExceeds(
	const BRect& source, const BRect& destination, float BRect::*first, float BRect::*last);
Pass PassFor(const BRect& source, const BRect& destination);

// The reduction's extents: right - left + 1 and bottom - top + 1 of each bitmap, and the ratios
// of the source's to the destination's.
PassExtents DecreaseExtents(const BRect& source, const BRect& destination);
// The enlargement's: the same extents, but the source's right + 1 and bottom + 1 over the
// destination's extents as ratios (they differ from the extents when the source does not start
// at 0).
PassExtents IncreaseExtents(const BRect& source, const BRect& destination);
// The palette enlargement's: every extent and numerator is right + 1 or bottom + 1, as if both
// bitmaps started at (0, 0).
PassExtents PaletteIncreaseExtents(const BRect& source, const BRect& destination);

// The pixels of an extent: the extent rounded up, for extents that PlanSize accepts.
inline uint32_t PixelsOf(float extent)
{
	return static_cast<uint32_t>(std::ceil(static_cast<double>(extent)));
}

// True when the extents and ratios are finite and not negative, the destination's positive, and
// every counter and source position stays within 2^24 (where 32-bit floats still count whole
// numbers); size is then ceil(dw) x ceil(dh). It knows nothing of buffers: the caller must still
// check that they hold ceil(sw) x ceil(sh) source pixels and size's pixels.
bool PlanSize(const PassExtents& extents, PassSize& size);

}  // namespace tolvex

#endif
