// Where one reduction footprint starts and ends along an axis, and how much its edges weigh.
#ifndef TOLVEX_FOOTPRINT_H
#define TOLVEX_FOOTPRINT_H

#include "float_rules.h"

#include <bit>
#include <cstdint>

namespace tolvex {

// The 32-bit float nearest to 1e-7: edge weights not above it add nothing to the sums.
inline constexpr float kWeightThreshold = 1e-7f;
static_assert(std::bit_cast<uint32_t>(kWeightThreshold) == 0x33D6BF95u);

// One footprint along an axis, for destination counter i; every value is a 32-bit float.
struct FootprintAxis {
	float first;        // floor of the start: the first edge row or column
	float last;         // floor of the end: the last edge row or column
	float firstWeight;  // covered share of the first edge
	float lastWeight;   // covered share of the last edge
	float firstFull;    // first row or column covered whole
	float edgeWeight;   // firstWeight + lastWeight
};

inline FootprintAxis Footprint(float ratio, float counter)
{
	FootprintAxis a;
	const float start = ratio * counter;
	a.first = Floor32(start);
	const float end = ratio + start;
	a.last = Floor32(end);
	a.firstWeight = (a.first + 1.0f) - start;
	a.lastWeight = end - a.last;
	a.firstFull = a.firstWeight > kWeightThreshold ? a.first + 1.0f : a.first;
	a.edgeWeight = a.firstWeight + a.lastWeight;
	return a;
}

// The count of rows or columns that the footprint covers whole, as the weight total counts them.
inline float FullCount(const FootprintAxis& a)
{
	return a.last > a.firstFull ? a.last - a.firstFull : 0.0f;
}

// Whether every term of the footprint's sums along this axis is a whole pixel taken once: a
// first edge of weight 1 is the row just before the full ones, and one that does not count is
// itself the first full row; either way, with a last edge that does not count, the sums take
// [first, last) with weight 1 each. (The weight total may still hold the left-out weights.)
inline bool WholePixels(const FootprintAxis& a)
{
	return a.last > a.firstFull && !(a.lastWeight > kWeightThreshold)
		   && (!(a.firstWeight > kWeightThreshold) || a.firstWeight == 1.0f);
}

// Whole pixels whose weight total is exactly the count of pixels: an edge weight of exactly 1,
// so the area of an N x M box is N x M.
inline bool WholeBox(const FootprintAxis& a)
{
	return WholePixels(a) && a.edgeWeight == 1.0f;
}

// The weight that the sums give to the sample at whole-number index first + i along this axis,
// for a footprint that ends past where it starts (last > first, as at every ratio of at least
// 1): each index from first to last is then taken exactly once, and sample (c, r) enters the
// sums with TapWeight(x, c) x TapWeight(y, r). The first edge weighs firstWeight, or 1 when
// that does not count (it is then the first full index); the indices between weigh 1; the last
// edge weighs lastWeight, or 0 when that does not count.
inline double TapWeight(const FootprintAxis& a, uint32_t i)
{
	if (i == 0)
		return a.firstWeight > kWeightThreshold ? Wide(a.firstWeight) : 1.0;
	if (static_cast<float>(i) < a.last - a.first)
		return 1.0;
	return a.lastWeight > kWeightThreshold ? Wide(a.lastWeight) : 0.0;
}

// The reference's weight total, T + WX x WY: T is a float, rounded after each edge weight is
// added, as the reference forms it.
inline double ReferenceArea(const FootprintAxis& fx, const FootprintAxis& fy)
{
	const float fullRows = FullCount(fy);
	float total = 0.0f;
	if (fx.last > fx.firstFull) {
		total = (fx.last - fx.firstFull) * fullRows;
		const auto fullCount = static_cast<uint32_t>(fx.last - fx.firstFull);
		for (uint32_t c = 0; c < fullCount; c++)
			total = total + fy.edgeWeight;
	}
	const auto rowCount = static_cast<uint32_t>(fullRows);
	for (uint32_t r = 0; r < rowCount; r++)
		total = total + fx.edgeWeight;
	return Wide(total) + Wide(fx.edgeWeight) * Wide(fy.edgeWeight);
}

}  // namespace tolvex

#endif
