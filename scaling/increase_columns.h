// The enlargement filter's plan of a tile of destination columns, shared by every vector
// target: where each column's two samples are, their fractions, which columns lie past the
// source, and how many bits the fractions have.
#ifndef TOLVEX_INCREASE_COLUMNS_H
#define TOLVEX_INCREASE_COLUMNS_H

#include <hwy/aligned_allocator.h>

#include "bilinear_sample.h"
#include "pass_limits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tolvex::increase_filter {

// Destination columns handled together: two rows of floats for them stay in the L2 cache.
constexpr uint32_t kTileColumns = 8192;

// The number of bits after the binary point of a fraction in [0, 1): the least p such that
// fraction x 2^p is a whole number.
inline int FractionBits(float fraction)
{
	if (fraction == 0.0f)
		return 0;
	int exponent = 0;
	const float significand = std::frexp(fraction, &exponent);  // in [1/2, 1)
	const auto whole = static_cast<uint32_t>(std::ldexp(significand, 24));
	return 24 - exponent - std::countr_zero(whole);
}

// Columns [begin, begin + count) of a pass: the reference's sample positions, in order.
struct ColumnPlan {
	// The left sample's byte offset from source pixel firstSource of the row, 4 (fx - first).
	hwy::AlignedFreeUniquePtr<uint32_t[]> offset;
	hwy::AlignedFreeUniquePtr<float[]> fraction;  // tx, four times: one per channel lane
	uint32_t begin = 0, count = 0;
	uint32_t inner = 0;     // [0, inner): both samples inside the source
	uint32_t leftOnly = 0;  // [inner, leftOnly): the left one only; past it neither
	// Past the source the samples read the last column: from inner on, both samples are that
	// column's pixel (a column whose right sample is past the source has fx = ceil(sw) - 1), and
	// leftOnly is count.
	bool extend = false;
	// Each group of four columns [4g, 4g + 4) below inner whose samples lie within eight pixels
	// of the row read: the byte offset of the first of those pixels (kNoWindow where they span
	// more, or the row reads fewer), and 16 lanes, four per column: the pixel in the window of
	// the column's left sample, of its right one, then two zeros. Vector targets gather a group
	// from one load and one permutation by these lanes.
	static constexpr uint32_t kNoWindow = UINT32_MAX;
	static constexpr uint32_t kWindowLanes = 16;
	hwy::AlignedFreeUniquePtr<uint32_t[]> windowStart;
	hwy::AlignedFreeUniquePtr<uint32_t[]> windowLanes;
	int fractionBits = 0;                      // the most bits of any tx
	uint32_t firstSource = 0, lastSource = 0;  // source columns read, when any is
	bool readsSource = false;

	bool Plan(float kx, float sw, uint32_t first, uint32_t columns, bool extendEdges)
	{
		begin = first;
		count = columns;
		extend = extendEdges;
		offset = hwy::AllocateAligned<uint32_t>(count);
		fraction = hwy::AllocateAligned<float>(size_t{count} * 4);
		if (!offset || !fraction)
			return false;
		inner = leftOnly = 0;
		fractionBits = 0;
		// fx never decreases along a row (kx >= 0), so the three kinds of columns follow in order.
		for (uint32_t i = 0; i < count; i++) {
			const SampleAxis x = SampleAt(kx, begin + i, sw);
			offset[i] = x.firstInside ? static_cast<uint32_t>(x.floor) : 0;
			std::fill_n(&fraction[size_t{i} * 4], 4, x.fraction);
			fractionBits = std::max(fractionBits, FractionBits(x.fraction));
			if (x.secondInside)
				inner = i + 1;
			if (x.firstInside)
				leftOnly = i + 1;
		}
		if (extend) {
			// The last column, ceil(sw) - 1: sw > 0 whenever the edges extend.
			const uint32_t lastColumn = PixelsOf(sw) - 1;
			for (uint32_t i = leftOnly; i < count; i++)
				offset[i] = lastColumn;
			leftOnly = count;
		}
		readsSource = leftOnly > 0;
		if (readsSource) {
			firstSource = offset[0];
			lastSource = offset[leftOnly - 1];
			if (inner > 0)
				lastSource = std::max(lastSource, offset[inner - 1] + 1);
		}
		for (uint32_t i = 0; i < leftOnly; i++)
			offset[i] = (offset[i] - firstSource) * 4;
		return PlanWindows();
	}

  private:
	static constexpr uint32_t kWindowPixels = 8;

	bool PlanWindows()
	{
		const uint32_t groups = inner / 4;
		windowStart = hwy::AllocateAligned<uint32_t>(std::max<uint32_t>(groups, 1));
		windowLanes =
			hwy::AllocateAligned<uint32_t>(size_t{std::max<uint32_t>(groups, 1)} * kWindowLanes);
		if (!windowStart || !windowLanes)
			return false;
		const uint32_t rowPixels = readsSource ? lastSource - firstSource + 1 : 0;
		for (uint32_t g = 0; g < groups; g++) {
			uint32_t* lanes = &windowLanes[size_t{g} * kWindowLanes];
			std::fill_n(lanes, kWindowLanes, 0u);
			windowStart[g] = kNoWindow;
			const uint32_t first = offset[4 * g] / 4, last = offset[4 * g + 3] / 4 + 1;
			if (rowPixels < kWindowPixels || last - first >= kWindowPixels)
				continue;
			// Near the row's end the window ends with it, so that no load reads past the row.
			const uint32_t start = std::min(first, rowPixels - kWindowPixels);
			for (uint32_t k = 0; k < 4; k++) {
				lanes[4 * k] = offset[4 * g + k] / 4 - start;
				lanes[4 * k + 1] = lanes[4 * k] + 1;
			}
			windowStart[g] = start * 4;
		}
		return true;
	}
};

}  // namespace tolvex::increase_filter

#endif
