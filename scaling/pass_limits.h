// Decides whether a scaling pass can run without reading or writing outside either block.
#ifndef TOLVEX_PASS_LIMITS_H
#define TOLVEX_PASS_LIMITS_H

#include <Bitmap.h>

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

// True when the extents and ratios are finite and not negative, the destination's positive, and
// every counter and source position stays within 2^24 (where 32-bit floats still count whole
// numbers); size is then ceil(dw) x ceil(dh). It knows nothing of blocks: a caller that brings
// its own must still check that they hold ceil(sw) x ceil(sh) source pixels and size's pixels.
bool PlanSize(const PassExtents& extents, PassSize& size);

// True when the pass writes something and stays inside both blocks: both blocks exist, the
// extents and ratios are finite and not negative, every counter and source position stays
// within 2^24 (where 32-bit floats still count whole numbers), the source block holds
// ceil(sw) x ceil(sh) pixels and the destination block ceil(dw) x ceil(dh) 32-bit pixels.
// A false answer means: return without writing.
bool PlanPass(const BBitmap* source, int sourceBytesPerPixel, const BBitmap* destination,
	const PassExtents& extents, PassSize& size);

}  // namespace tolvex

#endif
