// One scaling pass, fully planned: where source and destination rows are, the float extents and
// ratios, and the destination's size. Rows are independent, so a pass can be run one row range
// at a time.
#ifndef TOLVEX_SCALE_JOB_H
#define TOLVEX_SCALE_JOB_H

#include "float_rules.h"
#include "pass_limits.h"
#include "pixel_sources.h"
#include "scale_image.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tolvex {

// Where source row r starts, by the plane's row rule. Every pass reads its source through this,
// a row at a time, and each row for at most ceil(sw) pixels.
struct SourceRows {
	const uint8_t* first = nullptr;  // the first byte of row firstRow
	size_t stride = 0;               // RowRule::kStride: bytes from one row to the next
	uint32_t firstRow = 0;           // RowRule::kStride: the first row held (a band's window)
	float sw = 0.0f;                 // RowRule::kBitmapBlock: rows start trunc(r x sw) pixels in
	uint32_t bytesPerPixel = 4;
	RowRule rule = RowRule::kStride;

	const uint8_t* Row(uint32_t r) const
	{
		if (rule == RowRule::kStride)
			return first + size_t{r - firstRow} * stride;
		// The product is exact in double (two 24-bit significands).
		const auto pixels = static_cast<size_t>(static_cast<double>(r) * Wide(sw));
		return first + pixels * bytesPerPixel;
	}
};

// Where destination row r starts: rows firstRow on, stride bytes apart, 32-bit pixels.
struct DestinationRows {
	uint8_t* first = nullptr;  // the first byte of row firstRow
	size_t stride = 0;
	uint32_t firstRow = 0;

	uint8_t* Row(uint32_t r) const { return first + size_t{r - firstRow} * stride; }
};

// A bitmap's block read as its rows: row r at trunc(r x sw) pixels.
inline SourceRows BitmapRows(const BBitmap* bitmap, float sw, uint32_t bytesPerPixel)
{
	SourceRows rows;
	rows.first = static_cast<const uint8_t*>(bitmap->Bits());
	rows.sw = sw;
	rows.bytesPerPixel = bytesPerPixel;
	rows.rule = RowRule::kBitmapBlock;
	return rows;
}

// A bitmap's block written as size.rows packed rows of size.columns pixels.
inline DestinationRows PackedRows(const BBitmap* bitmap, const PassSize& size)
{
	return {static_cast<uint8_t*>(bitmap->Bits()), size_t{size.columns} * 4, 0};
}

struct ScaleJob {
	SourceRows source;
	const rgb_color* palette = nullptr;  // null for 32-bit sources
	uint8_t transparent = 0;             // the palette's transparent index
	PassExtents extents{};
	PassSize size;
	DestinationRows destination;  // size.columns x size.rows 32-bit pixels
	Edges edges = Edges::kBlank;
};

// The whole columns (or rows) readable in a source of this float extent: ceil(extent).
inline uint32_t ReadableCount(float extent)
{
	return static_cast<uint32_t>(std::ceil(static_cast<double>(extent)));
}

// Whether samples past the source read its last column or row: asked for, and the source has a
// pixel to read (a source of extent 0 is all blank, whatever the setting).
inline bool ExtendsEdges(const ScaleJob& job)
{
	return job.edges == Edges::kExtend && job.extents.sw > 0.0f && job.extents.sh > 0.0f;
}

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
