// One scaling pass, fully planned: where samples come from, the float extents and ratios, and
// the destination block. Rows are independent, so a pass can be run one row range at a time.
#ifndef TOLVEX_SCALE_JOB_H
#define TOLVEX_SCALE_JOB_H

#include "pass_limits.h"
#include "pixel_sources.h"

#include <cstdint>

namespace tolvex {

struct ScaleJob {
	const uint8_t* source;
	const rgb_color* palette;  // null for 32-bit sources
	uint8_t transparent;       // the palette's transparent index
	PassExtents extents;
	PassSize size;
	uint8_t* destination;  // size.columns x size.rows 32-bit pixels, rows packed
};

// The pass that DecreaseBitmap or IncreaseBitmap runs for a pair whose colour spaces it takes;
// palette is the main screen's colour map for a B_CMAP8 source and null otherwise. False when
// the pass would write nothing or could leave either block.
bool PlanDecrease(
	const BBitmap* source, const BBitmap* destination, const color_map* palette, ScaleJob& job);
bool PlanIncrease(
	const BBitmap* source, const BBitmap* destination, const color_map* palette, ScaleJob& job);

// The plain reference passes, one destination row range [rowBegin, rowEnd) at a time.
void DecreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);
void IncreaseRows(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);

// The same passes with a pixel's four channels in vector lanes, for the best instruction set
// that the processor offers; byte for byte the reference's results.
void DecreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);
void IncreaseRowsHwy(const ScaleJob& job, uint32_t rowBegin, uint32_t rowEnd);

// Runs a whole pass: the reference on the calling thread when it is forced, otherwise the
// vector kernels with the destination rows split over threads.
void RunDecrease(const ScaleJob& job);
void RunIncrease(const ScaleJob& job);

// Passes that write fewer destination pixels than this per thread stay on fewer threads (by
// default enough that waking a thread pays off; tests lower it to split even tiny passes).
void SetPixelsPerThread(uint64_t pixels);

}  // namespace tolvex

#endif
